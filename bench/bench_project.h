// The layered project of the export and job benchmarks: 4 layers x 61 keys of
// 3-second stereo 24-bit takes in a temporary folder, each a decaying tone
// with a crossfaded forward loop.
#pragma once

#include "kv_filesystem.h"
#include "kv_keyfiles.h"
#include "kv_prefs.h"
#include "kv_records.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <QDir>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

struct KVbenchProject {
  static constexpr int kLayers = 4;
  static constexpr int kFirstKey = 36;
  static constexpr int kKeys = 61;

  // How the benchmarks' projects differ.
  struct Shape {
    const char *name;       // the project's
    const char *formatName; // the takes' ("48KHz, Stereo, 24bit")
    int rate;               // the takes' frames per second
    double levelStep;       // layer m's tone peaks at 0.2 + m * levelStep
    bool asRecorded; // the keys marked as holding a sample, the layers with the
                     // current record settings
    int layers = kLayers; // the same layer shape repeated, for scaling
  };

  QTemporaryDir dir;
  std::unique_ptr<KVprj, void (*)(void *)> project{
      static_cast<KVprj *>(std::calloc(1, sizeof(KVprj))), std::free};
  std::vector<std::string> takes; // local paths
  std::string out;                // an empty folder beside the takes

  explicit KVbenchProject(const Shape &shape) {
    KVprj *p = project.get();
    KVutil_copyText(p->name, shape.name);
    KVutil_copyText(p->datapath, dir.path().toUtf8().constData());
    p->multisampleCount = shape.layers;
    out = dir.path().toStdString() + "/out";
    QDir().mkpath(QString::fromStdString(out));

    const int rate = shape.rate;
    const int frames = 3 * rate;
    KVwaveformat format;
    KVwav_formatFromName(shape.formatName, &format);
    std::vector<uint8_t> data(static_cast<size_t>(frames) * format.nBlockAlign);
    for (int m = 0; m < shape.layers; ++m) {
      KVmsl *layer = &p->multisamples[m];
      KVutil_formatText(layer->name, sizeof layer->name, "Layer %d", m + 1);
      layer->KBrangeIn = kFirstKey;
      layer->KBrangeOut = kFirstKey + kKeys - 1;
      layer->mappingsettings.range_start = 32 * m;
      layer->mappingsettings.range_end = 32 * m + 31;
      if (shape.asRecorded)
        layer->recordsettings = g_prefs.recordsettings;
      for (int k = 0; k < KV_KEYS; ++k)
        KVkey_initNew(&layer->keys[k], k);
      for (int k = kFirstKey; k < kFirstKey + kKeys; ++k) {
        const double hz = 440.0 * std::pow(2.0, (k - 69) / 12.0);
        const double level = 0.2 + shape.levelStep * m;
        uint8_t *b = data.data();
        for (int f = 0; f < frames; ++f) {
          const double v = level * std::exp(-f / (1.5 * rate)) *
                           std::sin(2 * M_PI * hz * f / rate);
          const int s = static_cast<int>(v * 8388607.0);
          for (int c = 0; c < 2; ++c, b += 3) {
            b[0] = static_cast<uint8_t>(s);
            b[1] = static_cast<uint8_t>(s >> 8);
            b[2] = static_cast<uint8_t>(s >> 16);
          }
        }
        const std::string path = KVkey_samplePath(k, p, layer->name);
        char error[KV_MSG_SIZE];
        KVwav_writeFile(path.c_str(), &format, data.data(),
                        static_cast<uint32_t>(data.size()), nullptr, 0, nullptr,
                        0, error);
        takes.push_back(KVutil_localPath(path));
        KVmsl_key &key = layer->keys[k];
        key.hasSample = shape.asRecorded ? 1 : key.hasSample;
        key.selected = 1;
        key.clickPop = 0;
        key.Note_In = 0;
        key.Note_Out = frames - 1;
        key.loopMode = KV_LOOP_FORWARD;
        key.Loop_In = rate;
        key.Loop_Out = 2 * rate;
        key.xfadeLength = rate / 10;
      }
    }
  }
};
