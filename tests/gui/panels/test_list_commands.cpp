// The command table on the list panels alone.
#include "list_commands_table.h"

namespace {

TEST_F(ListPanelsTest, ProjectCommands)
{
    runTable(ListCommands::projectCases());
}

TEST_F(ListPanelsTest, MultisampleCommands)
{
    runTable(ListCommands::multisampleCases());
}

TEST_F(ListPanelsTest, KeySampleCommandsAndNavigation)
{
    runTable(ListCommands::sampleAndKeyCases());
}

}  // namespace
