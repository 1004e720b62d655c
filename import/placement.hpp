#pragma once

namespace corvanel::import {}
