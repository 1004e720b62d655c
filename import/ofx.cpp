#include "import/ofx.hpp"
