#include "web/api_events.h"
#include "web/live_stream.h"
