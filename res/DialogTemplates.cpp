#include "res/DialogTemplates.h"
