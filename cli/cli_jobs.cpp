/*
 * The inputs of a batch as its parent gives them to a child that the
 * system starts again (platform/process: batchGive), where a child cannot
 * see its parent's memory: the child imports the file its parent
 * collected, not one of a folder read again that may have changed since,
 * and knows which name an earlier file of the batch was said to have saved
 * its workbook under (savedByEarlier). Each input is its fields in a fixed
 * order, each field its length in decimal, a colon and its bytes: a name
 * may hold any byte, and none needs quoting.
 */
#include "cli/cli.h"

#include <string>
#include <vector>

/* Adds a field as batchJobsText writes it: its length in decimal, a colon,
   its bytes. */
static void putField(std::string *text, const std::string &field)
{
    *text += std::to_string(field.size());
    *text += ':';
    *text += field;
}

/* Takes the field at *at of text into *field and moves *at past it.
   Returns 0, or -1 for anything putField does not write. */
static int takeField(const std::string &text, size_t *at, std::string *field)
{
    size_t length = 0, k = *at;
    for (; k < text.size() && text[k] >= '0' && text[k] <= '9' && k - *at < 18; k++)
        length = length * 10 + (size_t)(text[k] - '0');
    if (k == *at || k >= text.size() || text[k] != ':' || length > text.size() - k - 1)
        return -1;
    field->assign(text, k + 1, length);
    *at = k + 1 + length;
    return 0;
}

std::string batchJobsText(const std::vector<ResultInput> &inputs)
{
    std::string text;
    for (const ResultInput &input : inputs) {
        for (const std::string *field :
             {&input.name, &input.path, &input.relativePath, &input.target, &input.savedByEarlier})
            putField(&text, *field);
        putField(&text, input.firstOfName ? "1" : "0");
    }
    return text;
}

int readBatchJobs(const std::string &text, std::vector<ResultInput> *inputs)
{
    inputs->clear();
    for (size_t at = 0; at < text.size();) {
        ResultInput input;
        std::string first;
        for (std::string *field :
             {&input.name, &input.path, &input.relativePath, &input.target, &input.savedByEarlier, &first})
            if (takeField(text, &at, field) < 0)
                return -1;
        if (first != "0" && first != "1")
            return -1;
        input.firstOfName = first == "1";
        inputs->push_back(std::move(input));
    }
    return 0;
}
