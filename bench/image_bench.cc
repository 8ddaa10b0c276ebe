// Storing a 3000 x 2000 JPEG with its thumbnail through the image controller, beside the bare
// converter commands that the store runs for it, in the same run. Figures: docs/PERFORMANCE.md.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "attachment/image_controller.h"
#include "common/file.h"
#include "core/zolt_exec.h"
#include "drive/zolt_drive.h"
#include "support/temp_root.h"

namespace {

using zoltsh::attachment::ImageController;

struct Setup {
  zoltsh::testing::TempRoot root;
  std::string plain, turned;
  Setup() {
    ::mkdir(root.path("tmp").c_str(), 01777);
    plain = root.path("plain.jpg");
    turned = root.path("turned.jpg");
    ZOLTExecWait({"/usr/bin/convert", "-size", "3000x2000", "plasma:", "-seed", "7", plain});
    ZOLTExecWait({"/usr/bin/convert", plain, turned});
    ZOLTExecWait({"/usr/bin/exiv2", "-M", "set Exif.Image.Orientation Short 6", "mo", turned});
  }
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

// range(0): 1 for the JPEG turned by its EXIF orientation, 0 for an upright one.
void BM_StoreJpeg(benchmark::State& state) {
  Setup& s = Shared();
  const std::string& path = state.range(0) ? s.turned : s.plain;
  static int n = 0;  // the function runs several times per argument
  for (auto _ : state) {
    state.PauseTiming();
    const std::string id = "doc" + std::to_string(n++);
    Json::Value r(Json::objectValue);
    r["ns"] = "Tabvale";
    r["id"] = id;
    r["requester"] = 0;
    r["text"]["index"] = Json::Value(Json::objectValue);
    ZOLT_DRIVE_OBJECT obj;
    if (!obj.Create(r)) {
      state.SkipWithError(("cannot create the object: " + ZOLTDriveErrMsgGet()).c_str());
      break;
    }
    state.ResumeTiming();
    zoltsh::utils::TmpFileManager tfm;
    Json::Value results = ImageController(0, id).Create({path}, tfm);
    if (!results[0].isMember("thumb")) {
      state.SkipWithError("no thumbnail");
      break;
    }
  }
}
BENCHMARK(BM_StoreJpeg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The converter commands alone: the upright copy (turned JPEG only) and the thumbnail.
void BM_BareConvert(benchmark::State& state) {
  Setup& s = Shared();
  const std::string upright = s.root.path("upright.jpg");
  const std::string thumb = s.root.path("bare.thumb");
  for (auto _ : state) {
    std::string source = s.plain;
    if (state.range(0)) {
      ZOLTExecWait({"/usr/bin/convert", s.turned, "-auto-orient", upright});
      source = upright;
    }
    ZOLTExecWait({"/usr/bin/convert", source, "-thumbnail", "1024x1024>", "-quality", "90",
                  "-strip", "-flatten", "-colorspace", "sRGB", thumb});
  }
}
BENCHMARK(BM_BareConvert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The Drive store's own write of the same two files (picture and thumbnail) into a new object.
void BM_BareStoreWrite(benchmark::State& state) {
  Setup& s = Shared();
  const std::string thumb = s.root.path("store.thumb");
  ZOLTExecWait({"/usr/bin/convert", s.plain, "-thumbnail", "1024x1024>", thumb});
  static int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string id = "bare" + std::to_string(n++);
    Json::Value r(Json::objectValue);
    r["ns"] = "Tabvale";
    r["id"] = id;
    r["requester"] = 0;
    r["text"]["index"] = Json::Value(Json::objectValue);
    ZOLT_DRIVE_OBJECT obj;
    if (!obj.Create(r)) {
      state.SkipWithError("cannot create the object");
      break;
    }
    state.ResumeTiming();
    Json::Value set(Json::objectValue);
    set["ns"] = "Tabvale";
    set["id"] = id;
    set["requester"] = 0;
    int i = 0;
    for (const std::string& file : {s.plain, thumb}) {
      Json::Value record(Json::objectValue);
      record["format"] = "raw";
      record["name"] = "f" + std::to_string(i++);
      record["path"] = file;
      set["metabinary_files"].append(record);
    }
    set["text"]["attachment"] = Json::Value(Json::objectValue);
    if (!obj.Set(set)) {
      state.SkipWithError("cannot write the object");
      break;
    }
  }
}
BENCHMARK(BM_BareStoreWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
