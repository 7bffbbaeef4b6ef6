// The native model stream "TalvexStream" of a part document.
//
// The stream is always written as "####TALVEX MODEL#### V1.3"; streams of
// every earlier layout (V1.0 to V6.0 with text-line strings, V1.1 and V1.2
// with counted strings) are read.  Reading goes into a model of its own: the
// caller's model is only touched once the whole stream has been read to its
// "$Model End".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <platform/stream.h>

#include "kernel/ReLargeArray.h"

class CTalvexModel;
class ReEntity;
class ReModel;

enum ioModelStreamVersion_e {
    IO_STREAM_V1_0,
    IO_STREAM_V2_0,
    IO_STREAM_V3_0,
    IO_STREAM_V4_0,
    IO_STREAM_V5_0,
    IO_STREAM_V6_0,
    IO_STREAM_V1_1,
    IO_STREAM_V1_2,
    IO_STREAM_V1_3,
    IO_STREAM_UNKNOWN = -1,
};

// Part settings carried beside the model.
struct ioModelStreamPartInfo_s {
    int bHasStoredConfig = 0;
    std::wstring strStoredConfig;  // configuration name, when the flag is set
    // Cone, cylinder, plane, sphere, revolve and B-surface host features made.
    int nHostFeatureCounts[6] = {};
    // Default-name counters: marked sub-mesh, sub-mesh, mesh, point cloud.
    int nNameCounters[4] = {};
};

// Host configurations as the stream names them.  Entity properties are keyed
// by the host's configuration objects; the stream holds their names.
struct ioModelStreamConfigs_s {
    // Name of a configuration key; empty when it has none.
    std::function<std::wstring(const void*)> nameOf;
    // The key of the named configuration, null when the document has none.
    std::function<const void*(const std::wstring&)> find;
};

// How an entity read from the stream finds its host feature again.
struct ioModelStreamLink_s {
    ReEntity* pEntity = nullptr;
    bool bByName = false;           // older streams: by feature name
    std::wstring strFeatureName;
    std::vector<std::uint8_t> persistID;  // newer streams: by persist reference
};

// What a read found besides the entities.
struct ioModelStreamContent_s {
    ioModelStreamVersion_e eVersion = IO_STREAM_UNKNOWN;
    bool bHasPartInfo = false;        // stored configuration present
    bool bHasHostCounters = false;    // the six host-feature counters and the two sub-mesh name counters
    bool bHasAllNameCounters = false; // also the mesh and point-cloud name counters
    ioModelStreamPartInfo_s partInfo;
    std::wstring strModelName;
    std::vector<ioModelStreamLink_s> links;  // in reading order
    long long nDroppedFaces = 0;             // faces naming a vertex their mesh does not hold, left out
};

// Bytes of a stream being written or read.  Growing the buffer leaves the
// new bytes as they are: the writer fills every byte once, from several
// threads, and a load copies the whole stream over them.
using ioStreamBytes = ReLargeArray<std::uint8_t>;

// Threads for the record passes of writing and reading: 0 (the default)
// chooses by size and machine, 1 keeps every pass on the calling thread.
void ioSetModelStreamThreads(int threads);

// The version a stream's first line names, IO_STREAM_UNKNOWN for none.
ioModelStreamVersion_e ioModelStreamVersionOf(const std::wstring& firstLine);

// Appends the V1.3 stream of the model to out.
void ioWriteModelStream(ioStreamBytes& out, const ReModel& model, const ioModelStreamPartInfo_s& info,
                        const ioModelStreamConfigs_s& configs);

// Where a stream goes piece by piece: begin hears the whole stream's size
// before the first piece (may be empty), write takes the pieces in order.
// Either answers false to stop the writing.
struct ioStreamSink {
    std::function<bool(std::uint64_t size)> begin;
    std::function<bool(const std::uint8_t* bytes, std::size_t size)> write;
};

// The same stream, byte for byte, handed to sink in pieces of a few
// megabytes: the whole stream is never held in memory here.  False when the
// sink stopped it.
bool ioWriteModelStream(const ioStreamSink& sink, const ReModel& model, const ioModelStreamPartInfo_s& info,
                        const ioModelStreamConfigs_s& configs);

// Reads a whole stream (any version) into model, which should be empty; its
// entities are added through the container as they are read, and their
// edges and analysis built once every record is read.  1 when
// the stream was read to its "$Model End"; on 0 the model may hold part of
// the stream and is meant to be thrown away.
int ioReadModelStream(const std::uint8_t* data, std::size_t size, CTalvexModel& model,
                      ioModelStreamContent_s& content, const ioModelStreamConfigs_s& configs);
// The same on bytes it takes over: they are released once the records are
// read, before the meshes' edges are built, so that a load does not hold the
// stream and the built mesh at once.
int ioReadModelStream(ioStreamBytes&& bytes, CTalvexModel& model, ioModelStreamContent_s& content,
                      const ioModelStreamConfigs_s& configs);

// Reads the stream from its start into bytes; false when the stream fails
// or ends before its stated size.
bool ioReadWholeStream(IStream* stream, ioStreamBytes& bytes);

// Moves every entity of a completely read model into target, which is
// emptied first, registering names and tree there.
void ioAdoptModelStream(CTalvexModel& loaded, CTalvexModel& target, const std::wstring& modelName);

// Reads the stream into a model of its own and, only when it was read to its
// "$Model End", replaces target's entities and name by those read (the
// links then point at target's entities).  0 leaves target as it was: an
// empty, unknown, truncated or damaged stream changes nothing.
int ioLoadModelStream(IStream* stream, CTalvexModel& target, ioModelStreamContent_s& content,
                      const ioModelStreamConfigs_s& configs);
int ioLoadModelStream(const std::uint8_t* data, std::size_t size, CTalvexModel& target,
                      ioModelStreamContent_s& content, const ioModelStreamConfigs_s& configs);
