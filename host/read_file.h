// read_file.h: whole input files read with an upper bound, so that a wrong
// path (a folder, /dev/zero, a recording instead of a patch) ends in a clear
// error rather than an endless read or an exhausted memory.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qz::host {

// The bytes of the file at `path`. Throws HostError "cannot read <what>
// <path>: reason" when it cannot be opened or read, is a folder, or holds
// more than `maxBytes`.
std::vector<unsigned char> readFileBounded(const std::string &path, size_t maxBytes, const std::string &what);

// `text` cut to at most `maxChars` characters, "..." marking a cut, so that
// a message quoting input stays readable whatever the input held.
std::string shortened(const std::string &text, size_t maxChars);

} // namespace qz::host
