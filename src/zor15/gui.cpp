#include "zor15/gui.hpp"

namespace zor15 {

void run_gui(std::optional<std::filesystem::path>, std::optional<std::filesystem::path>) {
  throw std::runtime_error("the window is not built yet");
}

}  // namespace zor15
