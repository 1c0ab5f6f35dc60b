/*
 * Gives every caller the same UpdateTimings, built on the first call.
 */
#include "update/UpdateTimings.h"

UpdateTimings& UpdateTuning() {
    static UpdateTimings timings;
    return timings;
}
