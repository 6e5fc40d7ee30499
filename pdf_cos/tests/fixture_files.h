#pragma once

// The one reader of the engine's committed fixtures, named relative to testdata/. Those of the
// object layer live under engine/: syntax and content samples at the top, engine/open/ (real,
// hand-built and damaged files), engine/crypto/ (encrypted files) and engine/filters/ (data
// encoded by other programs).

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace pdf::testing {

inline std::string fixturePath(const std::string& relative)
{
    return std::string(VELMORA_SOURCE_DIR) + "/testdata/" + relative;
}

inline std::vector<std::uint8_t> readFixture(const std::string& relative)
{
    std::ifstream in(fixturePath(relative), std::ios::binary);
    if (!in) {
        throw std::runtime_error("missing fixture " + fixturePath(relative));
    }
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

inline std::vector<std::uint8_t> bytesOf(const std::string& text)
{
    return { text.begin(), text.end() };
}

} // namespace pdf::testing
