#pragma once

// Loads the benchmark inputs that make_inputs.sh wrote (the Debian manuals only where installed).
#include "pdf_cos/cos_bytes.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace pdf::bench {

inline bool hasInput(const std::string& name)
{
    return std::filesystem::exists(std::string(ENGINE_PARSE_INPUTS) + "/" + name);
}

inline CosBytes loadInput(const std::string& name)
{
    const std::string path = std::string(ENGINE_PARSE_INPUTS) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("missing benchmark input " + path + " (run make_inputs.sh)");
    }
    return CosBytes(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

} // namespace pdf::bench
