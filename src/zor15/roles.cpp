#include "zor15/roles.hpp"
