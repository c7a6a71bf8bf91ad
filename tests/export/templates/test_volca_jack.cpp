#include "volca_fixture.h"
