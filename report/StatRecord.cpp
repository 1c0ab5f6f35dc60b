/*
 * Gives each new statistics record the value ReadNetBarData returns as its cid.
 */
#include "report/StatRecord.h"

#include "common/ScrambledFile.h"

StatRecord::StatRecord() : cid(ReadNetBarData()) {}
