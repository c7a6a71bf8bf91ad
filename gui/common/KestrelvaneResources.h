// The program's embedded images (icon, splash, header, logo, group-box frame)
// live in this static library; a static library's resources must be
// registered once before the first use.
#pragma once

void KVresources_init();
