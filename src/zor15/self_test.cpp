#include "zor15/main.hpp"

namespace zor15 {

int self_test(std::optional<std::filesystem::path>) { return 11; }

}  // namespace zor15
