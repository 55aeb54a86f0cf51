#pragma once

#include "manager/peer.h"
