/*
 * Reads a whole file up to a fixed size limit, for example a patch, and cuts long texts for
 * messages. Every read error names what was being read and its path.
 */
#include "read_file.h"

#include "host_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace qz::host {

namespace {

// Exact multiples of a MiB are shown in MiB, for example 16777216 as "16 MiB". Any other size is
// shown in bytes.
std::string sizeText(size_t bytes) {
    if (bytes >= (size_t{1} << 20) && bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

} // namespace

std::vector<unsigned char> readFileBounded(const std::string &path, size_t maxBytes, const std::string &what) {
    const std::string failure = "cannot read " + what + " " + path + ": ";
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw HostError(failure + "it is a folder");
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) throw HostError(failure + std::strerror(errno));
    std::vector<unsigned char> bytes;
    unsigned char chunk[1 << 16];
    bool failed = false;
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, f);
        // bytes.size() never exceeds maxBytes, so this subtraction cannot wrap around. A file of
        // exactly maxBytes is still accepted.
        if (n > maxBytes - bytes.size()) {
            std::fclose(f);
            throw HostError(failure + "it holds more than " + sizeText(maxBytes) + ", too much for a " + what);
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
        // A short read ends the loop. ferror tells a read error apart from the end of the file.
        if (n < sizeof chunk) {
            failed = std::ferror(f) != 0;
            break;
        }
    }
    // errno is saved before fclose, which may change it.
    const int err = errno;
    std::fclose(f);
    if (failed) throw HostError(failure + std::strerror(err));
    return bytes;
}

// The result may be three characters longer than maxChars because of the added "...".
std::string shortened(const std::string &text, size_t maxChars) {
    if (text.size() <= maxChars) return text;
    // Never inside a UTF-8 sequence, so that the text stays valid.
    size_t cut = maxChars;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u) --cut;
    return text.substr(0, cut) + "...";
}

} // namespace qz::host
