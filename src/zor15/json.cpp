#include "zor15/json.hpp"
