#include "cloud/backend.hpp"
