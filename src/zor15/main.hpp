#pragma once
#include <filesystem>
#include <optional>

namespace zor15 {

// The offline persistence smoke test: 0, 10 or 11.
int self_test(std::optional<std::filesystem::path> data_dir);
// Parses the command line, installs the network guard and takes one road.
int main(int argc, char** argv);

}  // namespace zor15
