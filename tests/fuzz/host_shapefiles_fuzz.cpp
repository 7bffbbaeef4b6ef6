// Fuzz target: the host's STEP and IGES reading (the checks of the text, the
// translator with its faults caught, the checks of the faces read): a file
// that opens as STEP does (ISO-10303-21) is read as STEP, any other as IGES.  The input is read from a file in memory,
// as the host reads a file on disk.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>

#include "shapereader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    static const bool quiet = [] {
        Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));
        return true;
    }();
    (void)quiet;
    const int fd = ::memfd_create("shape", MFD_CLOEXEC);
    if (fd < 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool step = bytes.substr(0, 64).find("ISO-10303") != std::string_view::npos;
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, bytes.data() + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    kestora::ReadShapeFile("/proc/self/fd/" + std::to_string(fd), !step);
    ::close(fd);
    return 0;
}
