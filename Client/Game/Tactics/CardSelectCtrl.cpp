#include "CardSelectCtrl.h"
