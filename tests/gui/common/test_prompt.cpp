#include "Prompt.h"
#include "kv_prompt_double.h"

#include <gtest/gtest.h>

TEST(Prompt, DoubleRecordsAndAnswersFromItsQueues)
{
    KVpromptDouble user;
    user.answer(QMessageBox::No);
    user.choose(QStringLiteral("/tmp/a.KVprj"));

    EXPECT_EQ(Prompt::question(nullptr, "Question", "Really?"), QMessageBox::No);
    // Unqueued: the default button, else Ok or Yes.
    EXPECT_EQ(Prompt::question(nullptr, "Question", "Again?", QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No),
              QMessageBox::No);
    EXPECT_EQ(Prompt::warning(nullptr, "Warning", "Careful"), QMessageBox::Ok);
    EXPECT_EQ(Prompt::question(nullptr, "Q", "Save?", QMessageBox::Save | QMessageBox::Cancel),
              QMessageBox::Save);

    EXPECT_EQ(Prompt::openFileName(nullptr, "Open", "/tmp", "*.KVprj"), QStringLiteral("/tmp/a.KVprj"));
    EXPECT_TRUE(Prompt::existingFolder(nullptr, "Folder", "/tmp").isEmpty());  // cancelled

    ASSERT_EQ(user.messages.size(), 4);
    EXPECT_EQ(user.titles(), (QStringList{"Question", "Question", "Warning", "Q"}));
    EXPECT_EQ(user.messages[2].kind, Prompt::Kind::Warning);
    ASSERT_EQ(user.choosers.size(), 2);
    EXPECT_EQ(user.choosers[0].kind, Prompt::ChooserKind::OpenFile);
    EXPECT_EQ(user.choosers[0].filter, QStringLiteral("*.KVprj"));
    EXPECT_EQ(user.choosers[1].kind, Prompt::ChooserKind::ExistingFolder);
}

TEST(Prompt, DoubleRestoresThePreviousHandlerWhenItGoes)
{
    int outerCalls = 0;
    Prompt::setMessageHandler([&](QWidget*, const Prompt::Message&) {
        ++outerCalls;
        return QMessageBox::Ok;
    });
    {
        KVpromptDouble user;
        Prompt::information(nullptr, "Info", "inner");
        EXPECT_EQ(user.messages.size(), 1);
    }
    Prompt::information(nullptr, "Info", "outer");
    EXPECT_EQ(outerCalls, 1);
    Prompt::setMessageHandler({});
}
