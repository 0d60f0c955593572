// The one definition of the front end's process-wide state.
#include "frontend/tevla.h"

TevlaState tevla_state;
