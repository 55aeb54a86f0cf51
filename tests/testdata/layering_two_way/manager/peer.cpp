#include "manager/peer.h"

#include "manager/watch.h"
