#include "web/routes.h"
#include "web/server.h"
