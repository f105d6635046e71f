#include "ado/msado15.h"
