// Ties the definition parser to the front end's state: trace level, mode,
// preview switch, experiment directory, host values and the lists.
#include "frontend/parse_link.h"

#include "frontend/parse.h"
#include "frontend/tevla.h"
#include "frontend/tevla_env.h"
#include "frontend/zelt_channel.h"

namespace {
void list_source(int which, parse_list_take take, void *ctx)
{
    const ExpSolvList &list = which == PARSE_SOLVENT_LIST ? csolventList : cexpList;
    for (const ExpSolvEntry *e = list.first; e; e = e->next)
        take(ctx, e->label.c_str(), e->macro.c_str());
}
} // namespace

void link_parse_module()
{
    parse_bind_flags(&tevla_state.debug, &tevla_state.isDialog, &tevla_state.do_preview);
    parse_bind_expdir(tevla_state.expdir);
    parse_set_zelt_value_source(get_zelt_value);
    parse_set_list_source(list_source);
}
