#include "download/NnSettings.h"

NnSettings& NnTuning() {
    static NnSettings settings;
    return settings;
}
