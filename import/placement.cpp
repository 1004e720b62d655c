#include "import/placement.hpp"
