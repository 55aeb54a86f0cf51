#include "rcon/client.h"
#include "ark/console.h"
