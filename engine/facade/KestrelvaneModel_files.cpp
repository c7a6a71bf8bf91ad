// The model facade's commands on whole project files: reading them in and
// saving them where they lie.
#include "KestrelvaneModel.h"

#include "kv_keyfiles.h"
#include "kv_projectfile.h"
#include "kv_projects.h"

std::vector<int> KestrelvaneModel::loadProjectFiles(const std::string& folder,
                                                    const std::vector<std::string>& fileNames,
                                                    bool allowDuplicateNames, std::string* message)
{
    char text[KV_MSG_SIZE] = {};
    const std::vector<KVprj*> loaded =
        KVprj_loadProjects(folder.c_str(), fileNames, true, allowDuplicateNames, text, sizeof text);
    if (message)
        *message = text;
    std::vector<int> indices;
    for (const KVprj* project : loaded) {
        const int index = indexOfProject(project);
        if (index >= 0)
            indices.push_back(index);
    }
    return indices;
}

void KestrelvaneModel::refreshKeySampleFlags(bool allMultisamples)
{
    KVkey_refreshSampleFlags(allMultisamples);
}

KVresult KestrelvaneModel::saveProject(int projectIndex)
{
    KVprj* project = KVprj_get(projectIndex);
    if (!project)
        return KVresult::fail(std::string());
    char message[KV_MSG_SIZE] = {};
    if (!KVprj_save(project, message, sizeof message))
        return KVresult::fail(message);
    return KVresult::ok();
}

int KestrelvaneModel::indexOfProject(const KVprj* project) const
{
    if (!project)
        return -1;
    for (int i = 0; i < KVprj_count(); ++i) {
        if (KVprj_get(i) == project)
            return i;
    }
    return -1;
}
