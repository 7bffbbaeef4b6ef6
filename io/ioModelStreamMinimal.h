// The native model stream of a part: the scan model in the kernel's archive
// form behind a small header ("TVXS", format version).
#pragma once

#include <platform/stream.h>

class CTalvexModel;

enum ioModelStreamResult_e {
    IO_STREAM_OK = 1,
    IO_STREAM_UNREADABLE = 0,  // not a model stream, a newer version, or damaged
};

// Writes the model into the stream from its start and cuts the stream there.
// 1 on success.
int ioSaveModelToStream(IStream* stream, const CTalvexModel& model);
// Reads a model stream.  Only a stream that reads completely replaces the
// model's content (names rebuilt from the entities); otherwise the model is
// left exactly as it was and IO_STREAM_UNREADABLE is answered.
int ioLoadModelFromStream(IStream* stream, CTalvexModel& model);

// The format version this build writes and the newest it reads.
inline constexpr unsigned kModelStreamVersion = 1;
