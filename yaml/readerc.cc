#include "yaml/yamlh.h"
#include "yaml/yamlprivateh.h"
