#include "zor15/tk.hpp"
