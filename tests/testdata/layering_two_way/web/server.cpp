#include "web/server.h"
#include "web/routes.h"
