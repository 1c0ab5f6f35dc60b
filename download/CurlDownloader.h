#pragma once
// The libcurl multi-file downloader of the resource task: one transfer per file of a CR LF
// separated URL list (http or https), at most three at once, each resuming its ".jx!" file, and the
// complete files moved into place. It has a registry, lock and ready flag of its own.
#include <memory>
#include <string>
#include <vector>

#include "download/CurlTransfer.h"
#include "download/DownBase.h"

namespace JxDownNN {

class CDownNN : public CDownBase {
public:
    CDownNN();
    ~CDownNN() override;

    // Parses and probes the list, then runs Run. dir gets a trailing separator when it lacks one.
    int Download(const char* urlList, std::string dir, ICurlProgressListener* owner, int ignored, int id);
    // 1 when every file is complete (in place), 0 otherwise.
    int Run(ICurlProgressListener* owner);

    std::vector<std::unique_ptr<CurlTransferCtx>> transfers;
};

}  // namespace JxDownNN

// The libcurl module's registry of running downloads (its own NnModule).
NnModule& NnCurlModule();

// Downloads every file of urlList (one URL a line, each line ended by CR LF) into dir, telling owner
// about progress. NnResult: 1 complete, 0 failure, 3 a failure of a write that found the disk full,
// -199 stopped by NN_StopAll. The fourth argument is not read.
int NN_nn(const char* urlList, const char* dir, ICurlProgressListener* owner, int ignored, int id);

// Raises the stop flag of every running download of this module; 1, or 0 when the module is not ready.
// Does not wait for the downloads to end.
int NN_StopAll();
