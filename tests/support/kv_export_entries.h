// The export menu's entries as the user sees them, each with the action that
// shows it and the ExportEntry it carries. Tests name an entry by its text;
// the menu test checks this table against the real main window.
#pragma once

#include "ExportFormat.h"

#include <QString>
#include <gtest/gtest.h>

// Both strings are plain pointers, so they must point at storage that lives as long as the table,
// as string literals do.
struct KVexportMenuEntry {
    // Must be unique in the table, since the lookup returns the first row that matches. It must
    // also stay Latin-1, because the lookup reads it byte by byte through QLatin1String.
    const char* text;
    // Not read by the lookup below, so a wrong name here does not change what kvExportEntryOf
    // returns.
    const char* action;
    ExportEntry entry;
};

// inline gives the test program one shared table, however many sources include this header. The
// file extension does not identify a row: "SoundFont2 (*.sf2)" and "Apple Logic Pro EXS 24
// (*.sf2)" carry different entries, so the whole text is the key.
inline const KVexportMenuEntry kvExportMenuEntries[] = {
    {"Yamaha Montage (*.X7U)", "action_export_YamahaMontage", ExportEntry::YamahaMontage},
    {"Yamaha Montage (*.X7L)", "action_export_YamahaMontageLib", ExportEntry::YamahaMontageLibrary},
    {"WAV-Files", "action_export_WAV", ExportEntry::WavFiles},
    {"WAV-Files (Loop only)", "action_export_WAVLoopOnly", ExportEntry::WavFilesLoopOnly},
    {"AIFF-Files", "action_export_AIFF", ExportEntry::AiffFiles},
    {"AIFF-Files (Loop only)", "action_export_AIFFLoopOnly", ExportEntry::AiffFilesLoopOnly},
    {"Camel Audio Alchemy (*.sfz)", "action_export_CamelAudioAlchemy", ExportEntry::CamelAudioAlchemy},
    {"Bitwig Studio (*.multisample)", "action_export_BitwigStudio", ExportEntry::BitwigStudio},
    {"Cakewalk Dimension (*.sfz)", "action_export_CakewalkDimension", ExportEntry::CakewalkDimension},
    {"SoundFont2 (*.sf2)", "action_export_SoundFont2", ExportEntry::SoundFont2},
    {"Steinberg HALion (*.xml)", "action_export_SteinbergHALion", ExportEntry::SteinbergHALion},
    {"Apple Logic Pro EXS 24 (*.sf2)", "action_export_AppleLogicProEXS24", ExportEntry::AppleLogicProEXS24},
    {"Tascam Gigastudio (*.wav)", "action_export_TascamGigastudio", ExportEntry::TascamGigastudio},
    {"Propellerhead Software Reason NN-XT (*.sxt)", "action_export_PropellerheadSoftwareReasonNNXT",
     ExportEntry::ReasonNNXT},
    {"Emu Emulator X (*.wav)", "action_export_EmuEmulatorX", ExportEntry::EmuEmulatorX},
    {"Yellow Tools Independence (*.SF2)", "action_export_YellowToolsIndependence",
     ExportEntry::YellowToolsIndependence},
    {"MOTU Machfive (*.wav)", "action_export_MOTUMachfive", ExportEntry::MOTUMachfive},
    {"NI Kontakt (*.sxt)", "action_export_NIKontakt", ExportEntry::NIKontakt},
    {"Waldorf Blofeld (*.xml)", "action_export_WaldorfBlofeld", ExportEntry::WaldorfBlofeld},
    {"Korg Kronos (*.KMP)", "action_export_KorgKronos", ExportEntry::KorgKronos},
    {"rgc:audio (*.sfz)", "action_export_rgcaudio", ExportEntry::RgcAudio},
    {"Maz Studio Tools VSampler (*.sf2)", "action_export_MazStudioToolsVSampler",
     ExportEntry::MazStudioToolsVSampler},
    {"Volca Sample", "action_export_KorgVolcaSample", ExportEntry::KorgVolcaSample},
    {"Korg Microsampler (*.msmpl_bank)", "action_export_KorgMicrosampler", ExportEntry::KorgMicrosampler},
    {"Synthstrom Deluge (*.xml)", "action_export_SynthstromDeluge", ExportEntry::SynthstromDeluge},
    {"Sequential Prophet-X (*.zip)", "action_export_SequentialProphetX", ExportEntry::SequentialProphetX},
    {"Waldorf Quantum and Iridium (*.map)", "action_export_WaldorfQuantumIridium",
     ExportEntry::WaldorfQuantumIridium},
};

// The entry the menu shows with exactly this text; None (and a failure) for
// a text it does not show.
inline ExportEntry kvExportEntryOf(const QString& text)
{
    // Compares the whole text, case included. "WAV-Files" passes over the two Yamaha rows and
    // returns WavFiles from the third; "WAV-Files (Loop only)" goes one row further, and
    // "wav-files" matches nothing.
    for (const KVexportMenuEntry& e : kvExportMenuEntries)
        if (text == QLatin1String(e.text))
            return e.entry;
    // ADD_FAILURE is not fatal: the test is marked as failed but runs on, so the caller still
    // receives the None below and must be able to go on with it.
    ADD_FAILURE() << "no export entry shows " << text.toStdString();
    return ExportEntry::None;
}
