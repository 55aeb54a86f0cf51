#include "web/live_stream.h"
#include "web/api_events.h"
