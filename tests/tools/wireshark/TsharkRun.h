#pragma once
// tshark run with the dissector over one capture: its standard output split in lines and tab-separated
// fields, its exit status and its standard error.
#include <string>
#include <vector>

struct TsharkResult {
    int status = -1;
    std::vector<std::vector<std::string>> rows; // one per line, fields split at tabs
    std::string output;
    std::string errors;
};

// arguments: what follows "-X lua_script:<dissector> -r <capture>".
TsharkResult RunTshark(const std::string& tshark, const std::string& dissector, const std::string& capture,
                       const std::vector<std::string>& arguments);
