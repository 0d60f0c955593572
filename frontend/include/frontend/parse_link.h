// The definition parser runs inside the front end: this binds it to the
// front end's state at start-up.
#pragma once

void link_parse_module();
