#pragma once

#include "base/status.h"
#include "web/router.h"
