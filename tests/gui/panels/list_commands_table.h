// Every button, in-place edit and navigation key of the three lists as a
// table: (command, selection before) -> (records, files on disk, notifications
// in order, selection after, what the user was asked). The same table runs on
// the panels alone and inside the real main window.
#pragma once

#include "list_panels_fixture.h"

namespace ListCommands {

using T = ListPanelsTest;

// The key samples on disk before a case starts, named project, multisample, three-digit MIDI key
// and note name: Piano has Soft at keys 60 and 62 and Hard at 60, Organ has Full at 48. The names
// are in sorted order, as are the lists that cases write out or build with plus and without, so a
// new name must go in at its sorted place.
inline const std::vector<std::string> kFiles = {"Organ - Full - 048 - c2.wav", "Piano - Hard - 060 - c3.wav",
                                                "Piano - Soft - 060 - c3.wav", "Piano - Soft - 062 - d3.wav"};
// The records as one line of text. A star marks the current project and, within each pair of
// brackets, that project's current multisample, so Organ shows *Full even while Piano is current.
// A plus after a project name marks an unsaved change, braces hold a key's own name as in
// {60:Bright}, and "...128" stands for the rest of a long list with its total count.
inline const char* const kRecords = "*Piano[*Soft,Hard] Organ[*Full]";
// L is the selection level: 0 project, 1 multisample, 2 key sample, 3 nothing selected. P and M
// are zero-based list positions, but K is the MIDI key number, so the first row of Soft reads K60
// and not K0. A dash means there is no such item, and "auto" is missing in semi-automatic mode.
inline const char* const kSelection = "L1 P0 M0 K60 auto";

// Builds an expected file list from another one. The list comes in by value, so a case can pass
// kFiles itself without changing it for the cases after it.
inline std::vector<std::string> plus(std::vector<std::string> files, const std::vector<std::string>& more)
{
    files.insert(files.end(), more.begin(), more.end());
    // Added names can belong anywhere in the order: Grand.KVprj comes after Piano when inserted
    // but must stand before Organ, because G sorts before O.
    std::sort(files.begin(), files.end());
    return files;
}

// The counterpart of plus for files that a command deletes or renames away. The remaining names
// keep their order, so no new sort is needed. A name that is not in the list changes nothing, so a
// misspelt one shows up only as a file too many in the expected list.
inline std::vector<std::string> without(std::vector<std::string> files, const std::string& gone)
{
    // std::remove only moves the kept names to the front and returns their new end; erase then
    // cuts off the leftover tail.
    files.erase(std::remove(files.begin(), files.end(), gone), files.end());
    return files;
}

// The engine makes the records; selecting the first again lets the lists show them.
inline void fillProjects(T& t)
{
    // Counts up from the projects already loaded, so Piano and Organ keep positions 0 and 1 and
    // the list ends exactly at the limit. The next add or duplicate is then the 129th.
    while (KVprj_count() < KV_MAX_PROJECTS)
        KVprj_create();
    // Creating a project makes the new one current, so without this step the cases would start on
    // the last project instead of on Piano, and kSelection would not hold.
    t.model()->selectProject(0, false);
}

inline void fillMultisamples(T& t)
{
    // New multisamples go into the current project, which is Piano at the start of a case. That is
    // why the expected text shows 128 for Piano while Organ still has just Full.
    while (KVmsl_count() < KV_MAX_MULTISAMPLES)
        KVmsl_create();
    t.model()->selectMultisample(0, false);
}

// What the recording dialog sends when it closes: all notes off, twice.
inline const KVlog kDialogClosed = {"onSendMidi(176 123 0,0)", "onSendMidi(176 123 0,0)"};

// The cases reach the panels through host_, so the table does not depend on which window holds
// them. Naming the panel also matters for the lookup: the project and the multisample panel both
// have a child called checkBox_autoRecording, and a search from a common parent could find the
// wrong one.
inline QWidget* projects(T& t) { return t.host_->projects(); }
inline QWidget* multisamples(T& t) { return t.host_->multisamples(); }
inline QWidget* samples(T& t) { return t.host_->samples(); }

// With the preference "Prompt when deleting Projects or Multisamples" on.
inline const QString kRemovePiano = "Remove Project (question): Do you really want to remove the project \"Piano\" "
                                    "from the list? Its files stay on disk.";
// Names the multisample that is selected at the start, so it fits only cases that remove Soft.
// Like the other prompt texts it is written as title, kind of box in parentheses, then the
// message.
inline const QString kRemoveSoft = "Remove Multi-Sample (question): Do you really want to remove the multisample "
                                   "\"Soft\"? Its key samples stay on disk.";

// Shared by renaming a project, renaming a multisample and duplicating with Shift. The text names
// no file, and it is expected once per command however many key samples are involved.
inline const QString kKeysExist =
    "Overwrite Confirmation (question): Some key samples already exist with that name and will be overwritten. "
    "Do you want to proceed?";

// Each row holds a name, an optional setup (nullptr for none), the command, then the expected
// records, files, notifications, selection and prompts. Notifications and prompts cover the
// command alone: "move a project up" clicks a row in its setup, yet expects just
// onProjectMovedUp(). Anything that should be checked therefore belongs in the command, not in the
// setup.
inline std::vector<T::CommandCase> projectCases()
{
    // The number in an add, remove or current-changed notification is a list position: with Piano
    // at 0 and Organ at 1, a new project reports 2. After a removal the position can be the same
    // as before but mean another item, so removing Piano gives onProjectRemoved(0) and then
    // onCurrentProjectChanged(0) for Organ.
    return {
        {"add a project", nullptr,
         [](T& t) {
             // The answer must be queued before the click, because the name prompt opens while the
             // click is being handled. With nothing queued the prompt counts as cancelled, which
             // is what the next case relies on.
             t.prompts.type("Strings");
             t.click(projects(t), "pushButton_addProject");
         },
         "Piano[*Soft,Hard] Organ[*Full] *Strings+[]", kFiles,
         {"onProjectAdded(2)", "onCurrentProjectChanged(2)", "onSelectionLevelChanged(0)", "onProjectRenamed()"},
         "L0 P2 M- K- auto", {"Add Project: Project Name:"}},
        {"add a project, cancelled", nullptr, [](T& t) { t.click(projects(t), "pushButton_addProject"); }, kRecords,
         kFiles, {}, kSelection, {"Add Project: Project Name:"}},
        {"add a project without a name", nullptr,
         [](T& t) {
             t.prompts.type("");
             t.click(projects(t), "pushButton_addProject");
         },
         kRecords, kFiles, {}, kSelection,
         {"Add Project: Project Name:", "Error (critical): Empty project names are not allowed!"}},
        {"add a project whose name is too long: refused whole, never cut", nullptr,
         [](T& t) {
             // These are 300 one-byte letters. The expected records still hold two projects, so a
             // project stored under a shortened name would fail the case.
             t.prompts.type(QString(300, QChar('p')));
             t.click(projects(t), "pushButton_addProject");
         },
         kRecords, kFiles, {}, kSelection,
         {"Add Project: Project Name:", "Error (critical): Filename/Projectname is too long!"}},
        {"add a project named like a loaded one", nullptr,
         [](T& t) {
             // Organ is loaded but not current, so this shows that the new name is compared with
             // the other projects in the list and not just with the selected one.
             t.prompts.type("Organ");
             t.click(projects(t), "pushButton_addProject");
         },
         kRecords, kFiles, {}, kSelection,
         {"Add Project: Project Name:", "Error (critical): A project with that name already exists!"}},
        {"add a project whose name cannot be a file name", nullptr,
         [](T& t) {
             // Two dots mean the parent folder in a path. Since the project name begins the names
             // of its files, it is refused before any record is made.
             t.prompts.type("..");
             t.click(projects(t), "pushButton_addProject");
         },
         kRecords, kFiles, {}, kSelection,
         {"Add Project: Project Name:", "Error (critical): The name \"..\" cannot be used as a file name."}},
        {"add a 129th project", fillProjects, [](T& t) { t.click(projects(t), "pushButton_addProject"); },
         "*Piano[*Soft,Hard] Organ[*Full] ...128", kFiles, {}, kSelection,
         {"Error (critical): Not more than 128 projects allowed!"}},
        {"rename a project in place with Enter", nullptr,
         [](T& t) { t.editInPlace(t.projectList(), 0, 0, "Grand"); }, "*Grand+[*Soft,Hard] Organ[*Full]",
         {"Grand - Hard - 060 - c3.wav", "Grand - Soft - 060 - c3.wav", "Grand - Soft - 062 - d3.wav",
          "Organ - Full - 048 - c2.wav"},
         {"onProjectRenamed()"}, kSelection, {}},
        {"rename a project with 128 loaded", fillProjects, [](T& t) { t.editInPlace(t.projectList(), 1, 0, "Pipes"); },
         "Piano[*Soft,Hard] *Pipes+[*Full] ...128", plus(without(kFiles, "Organ - Full - 048 - c2.wav"),
                                                          {"Pipes - Full - 048 - c2.wav"}),
         {"onCurrentProjectChanged(1)", "onSelectionLevelChanged(0)", "onCurrentMultisampleChanged(0)",
          "onProjectRenamed()"},
         "L0 P1 M0 K48 auto", {}},
        {"rename a project in place, Escape", nullptr,
         [](T& t) { t.editInPlace(t.projectList(), 0, 0, "Grand", Qt::Key_Escape); }, kRecords, kFiles, {},
         kSelection, {}},
        {"rename a project to a loaded project's name", nullptr,
         [](T& t) { t.editInPlace(t.projectList(), 0, 0, "Organ"); }, kRecords, kFiles, {}, kSelection,
         {"Error (critical): A project with that name already exists!"}},
        {"rename a project in place to an empty name", nullptr,
         [](T& t) { t.editInPlace(t.projectList(), 0, 0, ""); }, kRecords, kFiles, {}, kSelection,
         {"Error (critical): Empty project names are not allowed!"}},
        {"rename a project whose key samples would replace files, No",
         [](T& t) { t.writeKey("Grand", "Soft", 60, 9); },
         [](T& t) {
             // The question opens when the edit is committed, so the answer is queued first. The
             // setup put a file in the way of just one of Piano's three key samples, Soft at 60.
             // No still stops the whole rename: Hard at 60 and Soft at 62 keep their old names
             // although their new ones are free.
             t.prompts.answer(QMessageBox::No);
             t.editInPlace(t.projectList(), 0, 0, "Grand");
         },
         kRecords, plus(kFiles, {"Grand - Soft - 060 - c3.wav"}), {}, kSelection, {kKeysExist}},
        {"rename a project whose key samples would replace files, Yes",
         [](T& t) { t.writeKey("Grand", "Soft", 60, 9); },
         [](T& t) {
             // Five files exist before the command: the four of kFiles and the one in the way.
             // Piano's Soft at 60 replaces that file, so four are left, the same four as after a
             // rename with nothing in the way.
             t.prompts.answer(QMessageBox::Yes);
             t.editInPlace(t.projectList(), 0, 0, "Grand");
         },
         "*Grand+[*Soft,Hard] Organ[*Full]",
         {"Grand - Hard - 060 - c3.wav", "Grand - Soft - 060 - c3.wav", "Grand - Soft - 062 - d3.wav",
          "Organ - Full - 048 - c2.wav"},
         {"onProjectRenamed()"}, kSelection, {kKeysExist}},
        {"rename a project over a project file, No", [](T& t) { t.writeFile("Grand.KVprj", "project"); },
         [](T& t) {
             // A project file on disk is enough to raise the question, even though no project
             // called Grand is loaded. It has its own text, separate from kKeysExist, and No
             // leaves the key samples under their old names too.
             t.prompts.answer(QMessageBox::No);
             t.editInPlace(t.projectList(), 0, 0, "Grand");
         },
         kRecords, plus(kFiles, {"Grand.KVprj"}), {}, kSelection,
         {"Overwrite Confirmation (question): A project file with that name already exists and will be "
          "overwritten. Do you want to proceed?"}},
        {"duplicate a project", nullptr, [](T& t) { t.click(projects(t), "pushButton_duplicateProject"); },
         "Piano[*Soft,Hard] Organ[*Full] *Piano-1+[*Soft,Hard]", kFiles,
         {"onProjectDuplicated(2)", "onCurrentProjectChanged(2)", "onCurrentMultisampleChanged(0)"},
         "L1 P2 M0 K- auto", {}},
        {"duplicate a 129th project", fillProjects,
         [](T& t) { t.click(projects(t), "pushButton_duplicateProject"); }, "*Piano[*Soft,Hard] Organ[*Full] ...128",
         kFiles, {}, kSelection, {"Error (info): Not more than 128 projects allowed!"}},
        {"duplicate a project when no free name is left",
         [](T& t) {
             // Takes the names Piano-1 to Piano-20. A duplicate normally gets the first free
             // number, Piano-1 in the case above. With Piano and Organ this makes 22 projects, far
             // below 128, so the refusal comes from the names and not from the limit on projects.
             for (int i = 1; i <= 20; ++i) {
                 KVprj_create();
                 // Writes the name straight into the record of the project just created, which is
                 // now the current one. This goes past the rename command, so no files are touched
                 // and no question is asked.
                 KVutil_formatText(KVprj_current()->name, KV_NAME_SIZE, "Piano-%d", i);
             }
             // Goes back to Piano. Otherwise the duplicate button would work on Piano-20, the last
             // project created.
             t.model()->selectProject(0, false);
         },
         [](T& t) { t.click(projects(t), "pushButton_duplicateProject"); }, "*Piano[*Soft,Hard] Organ[*Full] ...22",
         kFiles, {}, kSelection,
         {"Error (critical): Cannot duplicate this project. There are too many projects with the same base name!"}},
        {"remove a project", nullptr, [](T& t) { t.click(projects(t), "pushButton_removeProject"); },
         "*Organ[*Full]", kFiles,
         {"onProjectRemoved(0)", "onCurrentProjectChanged(0)", "onCurrentMultisampleChanged(0)",
          "onSelectionLevelChanged(0)"},
         "L0 P0 M0 K48 auto", {kRemovePiano}},
        {"remove a project, the preference to ask off",
         nullptr,
         [](T& t) {
             // The preference is switched off inside the command, directly around the click, so
             // that it covers this one removal.
             g_prefs.promptWhenDeleting = 0;
             t.click(projects(t), "pushButton_removeProject");
             // g_prefs is global and outlives the click, so the value is put back at once. Cases
             // that expect kRemovePiano or kRemoveSoft need it on.
             g_prefs.promptWhenDeleting = 1;
         },
         "*Organ[*Full]", kFiles,
         {"onProjectRemoved(0)", "onCurrentProjectChanged(0)", "onCurrentMultisampleChanged(0)",
          "onSelectionLevelChanged(0)"},
         "L0 P0 M0 K48 auto", {}},
        {"remove a project, answered No",
         nullptr,
         [](T& t) {
             // An explicit No is needed here: in the plain "remove a project" case nothing is
             // queued, and the question then counts as accepted.
             t.prompts.answer(QMessageBox::No);
             t.click(projects(t), "pushButton_removeProject");
         },
         kRecords, kFiles, {}, kSelection, {kRemovePiano}},
        {"remove the last project",
         [](T& t) {
             // Organ is removed first, so that Piano is the last project left and the question in
             // the command names Piano. Removing it leaves nothing to select: the current
             // multisample is reported as -1 and the level becomes 3.
             t.clickRow(t.projectList(), 1);
             t.click(projects(t), "pushButton_removeProject");
         },
         [](T& t) { t.click(projects(t), "pushButton_removeProject"); }, "", kFiles,
         {"onProjectRemoved(0)", "onCurrentProjectChanged(0)", "onCurrentMultisampleChanged(-1)",
          "onSelectionLevelChanged(3)"},
         "L3 P- M- K- auto", {kRemovePiano}},
        {"move a project down", nullptr, [](T& t) { t.click(projects(t), "pushButton_moveProjectDown"); },
         "Organ[*Full] *Piano[*Soft,Hard]", kFiles, {}, "L1 P1 M0 K60 auto", {}},
        {"move the first project up", nullptr, [](T& t) { t.click(projects(t), "pushButton_moveProjectUp"); },
         kRecords, kFiles, {}, kSelection, {}},
        {"move a project up", [](T& t) { t.clickRow(t.projectList(), 1); },
         [](T& t) { t.click(projects(t), "pushButton_moveProjectUp"); }, "*Organ[*Full] Piano[*Soft,Hard]", kFiles,
         {"onProjectMovedUp()"}, "L0 P0 M0 K48 auto", {}},
        {"move the last project down", [](T& t) { t.clickRow(t.projectList(), 1); },
         [](T& t) { t.click(projects(t), "pushButton_moveProjectDown"); }, "Piano[*Soft,Hard] *Organ[*Full]", kFiles,
         {}, "L0 P1 M0 K48 auto", {}},
        {"untick Auto in the project list", nullptr,
         [](T& t) { QTest::mouseClick(projects(t)->findChild<QCheckBox*>("checkBox_autoRecording"), Qt::LeftButton); },
         kRecords, kFiles, {"onSemiAutomaticModeChanged(true)"}, "L1 P0 M0 K60", {}},
        {"tick Auto in the multisample list", [](T& t) { t.model()->setSemiAutomatic(true); },
         [](T& t) {
             // The notification carries the semi-automatic flag, the opposite of the check box:
             // ticking Auto reports false, and unticking it in the case above reports true. The
             // setup has to switch to semi-automatic first, or this click would untick the box.
             QTest::mouseClick(multisamples(t)->findChild<QCheckBox*>("checkBox_autoRecording"), Qt::LeftButton);
         },
         kRecords, kFiles, {"onSemiAutomaticModeChanged(false)"}, kSelection, {}},
        {"record a project", nullptr,
         [](T& t) { t.catchRecordDialog([&] { t.click(projects(t), "pushButton_recordProject"); }); }, kRecords,
         kFiles, kDialogClosed, kSelection,
         {"RecordDialog: Record all Multi-Samples in selected Project (Automatic Mode) (32796)"}},
        {"record a project whose multisample has no audio input",
         [](T& t) { KVutil_copyText(t.model()->multisampleForEdit(1)->AudioInDevice, "-No Audio In-"); },
         [](T& t) { t.click(projects(t), "pushButton_recordProject"); }, kRecords, kFiles, {}, kSelection,
         {"Information (info): At least one of the multisamples has no valid audio/midi device!"}},
        {"record an automatic project whose multisample has no MIDI output",
         [](T& t) { KVutil_copyText(t.model()->multisampleForEdit(1)->MIDIoutDevice, "-No MIDI Out-"); },
         [](T& t) { t.click(projects(t), "pushButton_recordProject"); }, kRecords, kFiles, {}, kSelection,
         {"Information (info): At least one of the multisamples has no valid audio/midi device!"}},
        {"record a semi-automatic project whose multisample has no MIDI output",
         [](T& t) {
             // Position 1 is Hard, while Soft stays selected, so the check must look at every
             // multisample of the project. In automatic mode this same setup is refused, as the
             // case above shows; in semi-automatic mode a missing MIDI output does not stop the
             // recording and the dialog opens. The text is written directly into the record, so
             // the project gets no plus.
             KVutil_copyText(t.model()->multisampleForEdit(1)->MIDIoutDevice, "-No MIDI Out-");
             t.model()->setSemiAutomatic(true);
         },
         [](T& t) { t.catchRecordDialog([&] { t.click(projects(t), "pushButton_recordProject"); }); }, kRecords,
         kFiles, kDialogClosed, "L1 P0 M0 K60",
         {"RecordDialog: Record all Multi-Samples in selected Project (Semi Automatic Mode) (32796)"}},
        {"select a project by clicking its row", nullptr, [](T& t) { t.clickRow(t.projectList(), 1); },
         "Piano[*Soft,Hard] *Organ[*Full]", kFiles,
         {"onCurrentProjectChanged(1)", "onSelectionLevelChanged(0)", "onCurrentMultisampleChanged(0)"},
         "L0 P1 M0 K48 auto", {}},
        {"press the selected project's row", nullptr, [](T& t) { t.clickRow(t.projectList(), 0); }, kRecords, kFiles,
         {"onSelectionLevelChanged(0)"}, "L0 P0 M0 K60 auto", {}},
    };
}

// Rows have the same layout as in projectCases. Multisamples belong to their project, so adding,
// renaming, moving or removing one puts a plus after Piano, while just selecting another one moves
// the star and leaves the project unchanged.
inline std::vector<T::CommandCase> multisampleCases()
{
    return {
        {"add a multisample", nullptr,
         [](T& t) {
             // The new multisample goes to the end, at position 2 behind Soft and Hard. No file
             // carries its name yet, so there is no key to select and the selection reads K-.
             t.prompts.type("Medium");
             t.click(multisamples(t), "pushButton_addMultisample");
         },
         "*Piano+[Soft,Hard,*Medium] Organ[*Full]", kFiles,
         {"onMultisampleAdded(2)", "onCurrentMultisampleChanged(2)", "onCurrentMultisampleChanged(2)"},
         "L1 P0 M2 K- auto", {"Add Multisample: Multisample Name:"}},
        {"add a multisample that takes over key samples without a multisample name",
         [](T& t) { t.writeKey("Piano", "", 64); },
         [](T& t) {
             // The setup leaves a sample for key 64 that belongs to no multisample. The expected
             // list has five files, the usual four and Medium at 64, so the file was renamed and
             // not copied. As Medium now has a sample, the selection reads K64 instead of K-.
             t.prompts.type("Medium");
             t.click(multisamples(t), "pushButton_addMultisample");
         },
         "*Piano+[Soft,Hard,*Medium] Organ[*Full]", plus(kFiles, {"Piano - Medium - 064 - e3.wav"}),
         {"onMultisampleAdded(2)", "onCurrentMultisampleChanged(2)", "onCurrentMultisampleChanged(2)"},
         "L1 P0 M2 K64 auto", {"Add Multisample: Multisample Name:"}},
        {"add a multisample named like another", nullptr,
         [](T& t) {
             // Soft is selected and Hard is not, so the name is checked against the other
             // multisamples of the project as well.
             t.prompts.type("Hard");
             t.click(multisamples(t), "pushButton_addMultisample");
         },
         kRecords, kFiles, {}, kSelection,
         {"Add Multisample: Multisample Name:", "Error (critical): A multisample with that name already exists!"}},
        {"add a multisample whose name is too long: refused whole, never cut", nullptr,
         [](T& t) {
             // The limit counts bytes in UTF-8, not characters: 24 characters would fit within 47,
             // but their 72 bytes do not. A test with plain letters could not tell the two ways of
             // counting apart.
             t.prompts.type(QString(24, QChar(0x65e5))); // three bytes each: 72
             t.click(multisamples(t), "pushButton_addMultisample");
         },
         kRecords, kFiles, {}, kSelection,
         {"Add Multisample: Multisample Name:",
          QString("Error (critical): The name \"") + QString(24, QChar(0x65e5)) +
              "\" is too long: it takes 72 bytes, a name at most 47."}},
        {"add a multisample without a name", nullptr,
         [](T& t) {
             t.prompts.type("");
             t.click(multisamples(t), "pushButton_addMultisample");
         },
         kRecords, kFiles, {}, kSelection,
         {"Add Multisample: Multisample Name:", "Error (critical): Empty multisample names are not allowed!"}},
        {"add a multisample whose name cannot be a file name", nullptr,
         [](T& t) {
             // A single dot means the current folder in a path, so it is refused like the two dots
             // in the project cases.
             t.prompts.type(".");
             t.click(multisamples(t), "pushButton_addMultisample");
         },
         kRecords, kFiles, {}, kSelection,
         {"Add Multisample: Multisample Name:", "Error (critical): The name \".\" cannot be used as a file name."}},
        {"add a 129th multisample", fillMultisamples,
         [](T& t) { t.click(multisamples(t), "pushButton_addMultisample"); }, "*Piano[*Soft,Hard,...128] Organ[*Full]",
         kFiles, {}, kSelection, {"Error (critical): Not more than 128 multisamples allowed!"}},
        {"add a multisample without a project",
         [](T& t) {
             // The same click twice empties the list: after Piano is gone, Organ moves to position
             // 0 and becomes current, so no row has to be selected in between. Neither question
             // has a queued answer, so both count as accepted.
             t.click(projects(t), "pushButton_removeProject");
             t.click(projects(t), "pushButton_removeProject");
         },
         [](T& t) { t.click(multisamples(t), "pushButton_addMultisample"); }, "", kFiles, {}, "L3 P- M- K- auto", {}},
        {"rename a multisample in place with Enter", nullptr,
         [](T& t) { t.editInPlace(t.multisampleList(), 0, 0, "Velvet"); }, "*Piano+[*Velvet,Hard] Organ[*Full]",
         {"Organ - Full - 048 - c2.wav", "Piano - Hard - 060 - c3.wav", "Piano - Velvet - 060 - c3.wav",
          "Piano - Velvet - 062 - d3.wav"},
         {"onCurrentMultisampleChanged(0)"}, kSelection, {}},
        {"rename a multisample that was not selected", nullptr,
         [](T& t) { t.editInPlace(t.multisampleList(), 1, 0, "Loud"); }, "*Piano+[Soft,*Loud] Organ[*Full]",
         plus(without(kFiles, "Piano - Hard - 060 - c3.wav"), {"Piano - Loud - 060 - c3.wav"}),
         {"onCurrentMultisampleChanged(1)", "onCurrentMultisampleChanged(1)"},
         "L1 P0 M1 K60 auto", {}},
        {"rename a multisample in place, Escape", nullptr,
         [](T& t) { t.editInPlace(t.multisampleList(), 0, 0, "Velvet", Qt::Key_Escape); }, kRecords, kFiles, {},
         kSelection, {}},
        {"rename a multisample to another's name", nullptr,
         [](T& t) { t.editInPlace(t.multisampleList(), 0, 0, "Hard"); }, kRecords, kFiles, {}, kSelection,
         {"Error (critical): A multisample with that name already exists!"}},
        {"rename a multisample whose key samples would replace files, No",
         [](T& t) { t.writeKey("Piano", "Velvet", 60, 9); },
         [](T& t) {
             // Only the new name for key 60 is taken. No also keeps key 62 under its old name, so
             // a multisample is never left split between Soft and Velvet.
             t.prompts.answer(QMessageBox::No);
             t.editInPlace(t.multisampleList(), 0, 0, "Velvet");
         },
         kRecords, plus(kFiles, {"Piano - Velvet - 060 - c3.wav"}), {}, kSelection, {kKeysExist}},
        {"rename a multisample whose key samples would replace files, Yes",
         [](T& t) { t.writeKey("Piano", "Velvet", 60, 9); },
         [](T& t) {
             // The file in the way is replaced by Soft's key 60. Of the five files before the
             // command four remain, as after a rename without a conflict.
             t.prompts.answer(QMessageBox::Yes);
             t.editInPlace(t.multisampleList(), 0, 0, "Velvet");
         },
         "*Piano+[*Velvet,Hard] Organ[*Full]",
         {"Organ - Full - 048 - c2.wav", "Piano - Hard - 060 - c3.wav", "Piano - Velvet - 060 - c3.wav",
          "Piano - Velvet - 062 - d3.wav"},
         {"onCurrentMultisampleChanged(0)"}, kSelection, {kKeysExist}},
        {"duplicate a multisample", nullptr, [](T& t) { t.click(multisamples(t), "pushButton_duplicateMultisample"); },
         "*Piano+[Soft,Hard,*Soft-1] Organ[*Full]", kFiles,
         {"onMultisampleDuplicated(2)", "onCurrentMultisampleChanged(2)"}, "L1 P0 M2 K- auto", {}},
        {"duplicate a multisample with Shift", nullptr,
         [](T& t) { t.click(multisamples(t), "pushButton_duplicateMultisample", Qt::ShiftModifier); },
         "*Piano+[Soft,Hard,*Soft-1] Organ[*Full]",
         plus(kFiles, {"Piano - Soft-1 - 060 - c3.wav", "Piano - Soft-1 - 062 - d3.wav"}),
         {"onMultisampleDuplicated(2)", "onCurrentMultisampleChanged(2)"},
         "L1 P0 M2 K60 auto", {}},
        {"duplicate a multisample with Shift over existing files, No",
         [](T& t) { t.writeKey("Piano", "Soft-1", 62, 9); },
         [](T& t) {
             // Here No does not cancel the whole command, as it does for a rename. The record
             // Soft-1 stays and just the copying is dropped. The one file under that name is the
             // one from the setup, key 62, so the selection reads K62.
             t.prompts.answer(QMessageBox::No);
             // Shift is what makes the key samples be copied along. Without it the duplicate gets
             // a record but no files, and its selection reads K-.
             t.click(multisamples(t), "pushButton_duplicateMultisample", Qt::ShiftModifier);
         },
         "*Piano+[Soft,Hard,*Soft-1] Organ[*Full]", plus(kFiles, {"Piano - Soft-1 - 062 - d3.wav"}),
         {"onMultisampleDuplicated(2)", "onCurrentMultisampleChanged(2)"},
         "L1 P0 M2 K62 auto", {kKeysExist}},
        {"duplicate a multisample with Shift over existing files, Yes",
         [](T& t) { t.writeKey("Piano", "Soft-1", 62, 9); },
         [](T& t) {
             // Both of Soft's keys are copied, and the copy of key 62 replaces the file from the
             // setup. The selection is now K60, the lower of the two keys, where the answer No
             // gave K62.
             t.prompts.answer(QMessageBox::Yes);
             t.click(multisamples(t), "pushButton_duplicateMultisample", Qt::ShiftModifier);
         },
         "*Piano+[Soft,Hard,*Soft-1] Organ[*Full]",
         plus(kFiles, {"Piano - Soft-1 - 060 - c3.wav", "Piano - Soft-1 - 062 - d3.wav"}),
         {"onMultisampleDuplicated(2)", "onCurrentMultisampleChanged(2)"},
         "L1 P0 M2 K60 auto", {kKeysExist}},
        {"duplicate a 129th multisample", fillMultisamples,
         [](T& t) { t.click(multisamples(t), "pushButton_duplicateMultisample", Qt::ShiftModifier); },
         "*Piano[*Soft,Hard,...128] Organ[*Full]", kFiles, {}, kSelection,
         {"Error (critical): Not more than 128 multisamples allowed!"}},
        {"remove a multisample", nullptr, [](T& t) { t.click(multisamples(t), "pushButton_removeMultisample"); },
         "*Piano+[*Hard] Organ[*Full]", kFiles,
         {"onMultisampleRemoved(0)", "onCurrentMultisampleChanged(0)"},
         "L1 P0 M0 K60 auto", {kRemoveSoft}},
        {"remove a multisample, the preference to ask off", nullptr,
         [](T& t) {
             g_prefs.promptWhenDeleting = 0;
             t.click(multisamples(t), "pushButton_removeMultisample");
             // Put back for the same reason as in the project case: the next row expects the
             // question kRemoveSoft.
             g_prefs.promptWhenDeleting = 1;
         },
         "*Piano+[*Hard] Organ[*Full]", kFiles,
         {"onMultisampleRemoved(0)", "onCurrentMultisampleChanged(0)"},
         "L1 P0 M0 K60 auto", {}},
        {"remove a multisample, answered No", nullptr,
         [](T& t) {
             t.prompts.answer(QMessageBox::No);
             t.click(multisamples(t), "pushButton_removeMultisample");
         },
         kRecords, kFiles, {}, kSelection, {kRemoveSoft}},
        {"move a multisample down", nullptr,
         [](T& t) { t.click(multisamples(t), "pushButton_moveMultisampleDown"); },
         "*Piano+[Hard,*Soft] Organ[*Full]", kFiles, {"onMultisampleMovedDown()"}, "L1 P0 M1 K60 auto", {}},
        {"move the first multisample up from the project level", [](T& t) { t.model()->setSelectionLevel(0); },
         [](T& t) { t.click(multisamples(t), "pushButton_moveMultisampleUp"); }, kRecords, kFiles,
         {"onMultisampleMovedUp()", "onSelectionLevelChanged(1)"}, kSelection, {}},
        {"record a multisample", nullptr,
         [](T& t) { t.catchRecordDialog([&] { t.click(multisamples(t), "pushButton_recordMultisample"); }); },
         kRecords, kFiles, kDialogClosed, kSelection, {"RecordDialog: Record selected Multi-Sample (Automatic Mode) (32798)"}},
        {"record a multisample without MIDI output",
         [](T& t) { KVutil_copyText(t.model()->currentMultisampleForEdit()->MIDIoutDevice, "-No MIDI Out-"); },
         [](T& t) { t.click(multisamples(t), "pushButton_recordMultisample"); }, kRecords, kFiles, {}, kSelection,
         {"Information (info): The multisamples has no valid audio/midi device!"}},
        {"record a semi-automatic multisample without MIDI output",
         [](T& t) {
             // This changes Soft, the selected multisample, since recording a single multisample
             // checks that one. The case above shows that the same setting is refused in automatic
             // mode.
             KVutil_copyText(t.model()->currentMultisampleForEdit()->MIDIoutDevice, "-No MIDI Out-");
             t.model()->setSemiAutomatic(true);
         },
         [](T& t) { t.catchRecordDialog([&] { t.click(multisamples(t), "pushButton_recordMultisample"); }); },
         kRecords, kFiles, kDialogClosed, "L1 P0 M0 K60",
         {"RecordDialog: Record selected Multi-Sample (Semi Automatic Mode) (32798)"}},
        {"select a multisample by clicking its row", nullptr, [](T& t) { t.clickRow(t.multisampleList(), 1); },
         "*Piano[Soft,*Hard] Organ[*Full]", kFiles, {"onCurrentMultisampleChanged(1)"},
         "L1 P0 M1 K60 auto", {}},
    };
}

// The text gives the note and the key number but not the multisample, so the same constant serves
// for deleting key 60 of Soft and of Hard.
inline const QString kDeleteC3 =
    "Delete Confirmation (question): Do you really want to delete the key sample c3 (60)? Its WAV file is removed "
    "from the disk.";

// Rows have the same layout as in projectCases. Deleting a key sample removes its WAV file and
// also marks the project as changed, while a new key name changes the record and leaves the file
// names as they are.
inline std::vector<T::CommandCase> sampleAndKeyCases()
{
    // In the navigation rows the modifier picks the list (Shift projects, Alt multisamples, Ctrl
    // key samples) and the second argument is true for up. Going up from the first row does not
    // wrap around. The level still moves to that list, so Shift and Ctrl report a level change,
    // but Alt reports nothing because the level is already 1.
    return {
        {"press a key sample's row at the multisample level", nullptr, [](T& t) { t.clickRow(t.sampleList(), 1); },
         kRecords, kFiles, {"onSelectionLevelChanged(2)", "onKeySampleLoaded(key 62)"},
         "L2 P0 M0 K62 auto", {}},
        {"delete a key sample", nullptr,
         [](T& t) {
             // Key 62 moves up into the first row and becomes the selected key. The level goes
             // from 1 to 2, as it does when a key sample's row is pressed.
             t.prompts.answer(QMessageBox::Yes);
             t.click(samples(t), "pushButton_removeSample");
         },
         "*Piano+[*Soft,Hard] Organ[*Full]", without(kFiles, "Piano - Soft - 060 - c3.wav"),
         {"onKeySamplesChanged()", "onSelectionLevelChanged(2)", "onKeySampleLoaded(key 62)"}, "L2 P0 M0 K62 auto",
         {kDeleteC3}},
        {"delete a key sample, No", nullptr,
         [](T& t) {
             t.prompts.answer(QMessageBox::No);
             t.click(samples(t), "pushButton_removeSample");
         },
         kRecords, kFiles, {}, kSelection, {kDeleteC3}},
        {"delete the only key sample",
         [](T& t) {
             // The order matters: the sample list shows the keys of the current multisample, so
             // Hard must be selected before its row 0 is pressed. The other way round, the press
             // would hit Soft's key 60.
             t.clickRow(t.multisampleList(), 1);
             t.clickRow(t.sampleList(), 0);
         },
         [](T& t) {
             // Hard has no key left after this, so the level falls back from 2 to 1 and the
             // selection reads K-. The multisample itself stays in the list and stays current.
             t.prompts.answer(QMessageBox::Yes);
             t.click(samples(t), "pushButton_removeSample");
         },
         "*Piano+[Soft,*Hard] Organ[*Full]", without(kFiles, "Piano - Hard - 060 - c3.wav"),
         {"onKeySamplesChanged()", "onCurrentMultisampleChanged(1)", "onSelectionLevelChanged(1)"}, "L1 P0 M1 K- auto",
         {kDeleteC3}},
        // The key's name is kept by the project file: an unsaved change.
        {"rename a key sample in place", nullptr, [](T& t) { t.editInPlace(t.sampleList(), 0, 2, "Bright"); },
         "*Piano+[*Soft{60:Bright},Hard] Organ[*Full]", kFiles, {"onKeyRecordChanged(60)"}, kSelection, {}},
        {"rename a key sample in place, Escape", nullptr,
         [](T& t) { t.editInPlace(t.sampleList(), 0, 2, "Bright", Qt::Key_Escape); }, kRecords, kFiles, {},
         kSelection, {}},
        {"next project (Shift+Down)", nullptr, [](T& t) { t.host_->navigate(Qt::ShiftModifier, false); },
         "Piano[*Soft,Hard] *Organ[*Full]", kFiles,
         {"onSelectionLevelChanged(0)", "onCurrentProjectChanged(1)", "onCurrentMultisampleChanged(0)"},
         "L0 P1 M0 K48 auto", {}},
        {"previous project at the first row (Shift+Up)", nullptr,
         [](T& t) { t.host_->navigate(Qt::ShiftModifier, true); }, kRecords, kFiles, {"onSelectionLevelChanged(0)"},
         "L0 P0 M0 K60 auto", {}},
        {"next multisample (Alt+Down)", nullptr, [](T& t) { t.host_->navigate(Qt::AltModifier, false); },
         "*Piano[Soft,*Hard] Organ[*Full]", kFiles, {"onCurrentMultisampleChanged(1)"},
         "L1 P0 M1 K60 auto", {}},
        {"previous multisample at the first row (Alt+Up)", nullptr,
         [](T& t) { t.host_->navigate(Qt::AltModifier, true); }, kRecords, kFiles, {}, kSelection, {}},
        {"next key sample (Ctrl+Down)", nullptr, [](T& t) { t.host_->navigate(Qt::ControlModifier, false); },
         kRecords, kFiles, {"onSelectionLevelChanged(2)", "onKeySampleLoaded(key 62)"}, "L2 P0 M0 K62 auto", {}},
        {"previous key sample at the first row (Ctrl+Up)", nullptr,
         [](T& t) { t.host_->navigate(Qt::ControlModifier, true); }, kRecords, kFiles,
         {"onSelectionLevelChanged(2)"}, "L2 P0 M0 K60 auto", {}},
    };
}

}  // namespace ListCommands
