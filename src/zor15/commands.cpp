#include "zor15/commands.hpp"
