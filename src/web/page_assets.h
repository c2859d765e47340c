// The built page (frontend/dist) as compiled into the launcher. Defined by
// sources generated at build time, in a library of their own.
#pragma once

#include "web/embedded_assets.h"

namespace pelmo::web {

const EmbeddedAssetTable& page_asset_table();

}  // namespace pelmo::web
