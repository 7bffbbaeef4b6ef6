// The part document's stream handlers: save and load of the part's model in
// its stream "TalvexStream", through the import/export object bound to the
// part with ioPartFileReadWrite_c::SetDocument.
#pragma once

#include "io/ioModelStream.h"

#include <platform/stream.h>

class ioPartFileReadWrite_c;

// The bound model's stream, in place of out's content (none for an empty
// model), for the caller to store in one piece.  1 on success.
int ioFileWriteModelStream(ioPartFileReadWrite_c& io, ioStreamBytes& out);

// The same stream handed to sink piece by piece (nothing for an empty
// model: begin hears 0), never held whole.  1 on success, 0 when the sink
// stopped it.
int ioFileWriteModelStream(ioPartFileReadWrite_c& io, const ioStreamSink& sink);

// Reads the stream (any version) and, only when it reads completely, clears
// the part's features and model and puts the entities read in their place,
// bound to their host features.  0 leaves model, features and stream as they
// were: an empty stream, an unknown version, a truncated or damaged stream.
int ioFileLoadModelFromStream(ioPartFileReadWrite_c& io, IStream* stream);
