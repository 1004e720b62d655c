#pragma once

namespace corvanel::cloud {}
