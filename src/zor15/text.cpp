#include "zor15/text.hpp"
