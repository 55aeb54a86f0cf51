#pragma once

#include "web/event_query.h"
