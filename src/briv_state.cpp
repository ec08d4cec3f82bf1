// placeholder, being written
#include "brivalex.h"
