#include "yaml/yamlh.h"
