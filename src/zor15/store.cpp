#include "zor15/store.hpp"
