#include "kiv_ack.h"
#include "kiv_frame.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

// One row of a dictionary table: each field written as "name width:code", in wire order.
struct Row {
    int type;
    const char *name;
    int group;
    const char *header;
    int bytesWithoutItems;
    const char *item;
    int bytesPerItem;
};

const std::vector<Row> kFrameRows = {
        {101, "S.M.A.R.T.", 1,
         "hdd_id 8:5, updated 14:16, extra_qty 4:2", 53,
         "smart_id 1:3, flag 1:3, current 1:3, worst 1:3, raw 10:12, reserve 1:3, "
         "reserved 10:12, threshold 1:3", 26},
        {105, "Login", 4,
         "motherboard_serial 45:10, username 100:10, password_enc 32:10, has_key 1:1", 205,
         "", 0},
        {107, "Keep Alive", 4, "user_id 8:5, keep_alive 1:1", 36, "", 0},
        {108, "User Registration", 4,
         "username 100:10, old_password 32:10, new_password 32:10, first_name 100:10, "
         "last_name 100:10, phone 20:10, country_code 2:10, language_code 3:10, partner_id 4:2, "
         "is_new 1:1", 421,
         "", 0},
        {117, "Rules Update", 3,
         "user_id 8:5, scenarios_version 4:2, tasks_version 4:2, messages_version 4:2", 47,
         "", 0},
        {118, "Risk Calculation", 3,
         "client_risk 1:2, flag 1:1, date_send_date 14:16, end_status_date 14:16, gsdc_id 8:5", 65,
         "", 0},
        {126, "Ad", 5, "user_id 8:5", 35, "", 0},
        {127, "Partner Information", 5, "partner_id 4:2", 31, "", 0},
        {138, "Save Passphrase", 2, "user_id 8:5, passphrase 64:10", 99, "", 0},
        {139, "Find Passphrase", 2, "user_id 8:5", 35, "", 0},
        {140, "Save Encryption Key", 2, "user_id 8:5, enc_key 96:10", 131, "", 0},
        {141, "Find Encryption Key", 2, "user_id 8:5", 35, "", 0},
        {142, "Repository List", 2,
         "hdd_client_id 8:5, extra_qty 2:2", 37,
         "repository_id 8:5, repository_type 1:2, repository_additional_info 128:10", 137},
        {143, "File Change", 2,
         "hdd_client_id 8:5, repository_id 8:5, extra_qty 2:2", 45,
         "path 256:10, metadata 20:10, size 8:5, digest 32:10, is_insured 1:1, "
         "is_remote_backuped 1:1, is_local_backuped 1:1", 319},
        {144, "Restore Backup", 2,
         "hdd_client_id 8:5, requested_path 256:10, requested_version 2:1", 293,
         "", 0},
        {145, "HardDisk Status", 1,
         "serial_number 100:10, model_number 40:10, updated 14:16, capacity 8:5, "
         "fw_version 4:2, smart_cap 1:1, bus_type 4:2, bus_type 4:2", 202,
         "", 0},
        {146, "Insured Filepaths", 2, "pathtree_id 8:5, count_filepath 4:2", 39, "", 0},
        {147, "Compressed Filepaths", 2,
         "hdd_client_id 8:5, repository_id 8:5, filepath 256:10", 299,
         "", 0},
        {153, "Log Task", 3,
         "hdd_id 8:5, task_id 8:5, scenario_id 8:5, date 14:16, active 1:1, log_task_id 8:5, "
         "extra_qty 4:2", 78,
         "variable_id 4:2, value 4:2, log_task_parameter_id 8:5", 16},
        {154, "Log User", 3,
         "log_task_id 8:5, action_id 8:5, date_send_date 14:16, comments 200:10", 257,
         "", 0},
        {155, "WMI Integer Variables", 1,
         "hdd_id 8:5, date_send_date 14:16, extra_qty 4:2", 53,
         "wmi_name 35:10, wmi_pos 24:5", 59},
        {156, "WMI Varchar Variables", 1,
         "hdd_id 8:5, date_send_date 14:16, extra_qty 4:2", 53,
         "wmi_name 35:10, wmi_pos 100:10", 135},
        {160, "FTS User Credentials check", 6,
         "username 100:10, password 32:10, file_name 255:10, transfer_type 1:2", 415,
         "", 0},
        {161, "Download File", 6,
         "user_id 8:5, ticket 32:10, file_name 255:10, transfer_type 1:2", 323,
         "", 0},
};

const std::vector<Row> kAckRows = {
        {201, "S.M.A.R.T.", 1, "flags 1:1", 28, "", 0},
        {205, "Login", 4,
         "user_id 8:5, flags 1:2, first_name 100:10, last_name 100:10, phone 20:10, "
         "country_code 2:10, language_code 3:10, partner_id 4:2, attach_quantity 1:2", 266,
         "", 0},
        {207, "Keep Alive", 4, "user_id 8:5, client_version 4:2, keep_alive_ok 1:1", 40, "", 0},
        {208, "User Registration", 4, "user_id 8:5, flags 1:2", 36, "", 0},
        {217, "Rules Update", 3, "file_path 256:10, flags 1:1", 284, "", 0},
        {218, "Risk Calculation", 3, "hdd_id 8:5, risk_status 1:2, flags 1:1", 37, "", 0},
        {226, "Ad", 5, "ad_id 8:5, text 200:10, url 200:10", 435, "", 0},
        {227, "Partner Information", 5,
         "name 45:10, country_id 2:2, state_id 2:2, city_id 2:2, address_1 100:10, "
         "address_2 100:10, po_box 10:10, phone_1 45:10, phone_2 45:10", 378,
         "", 0},
        {238, "Save Passphrase", 5, "ok 1:1", 28, "", 0},
        {239, "Find Passphrase", 5, "passphrase 64:10", 91, "", 0},
        {240, "Save Encryption Key", 2, "ok 1:1", 28, "", 0},
        {241, "Find Encryption Key", 2, "enc_key 96:10", 123, "", 0},
        {242, "Repository List", 2,
         "pathtree_id 8:5, extra_qty 2:2", 37,
         "repository_id 8:5, repository_type 1:2, repository_aditional_info 128:10", 137},
        {243, "File Change", 2, "pathtree_id 8:5, extra_qty 2:2", 37, "flags 2:2", 2},
        {244, "Restore Backup", 2,
         "pathtree_id 8:5, general_result 1:2, repository_id 8:5, version_id 8:5", 52,
         "", 0},
        {245, "HardDisk Status", 1, "hdd_id 8:5, model_id 8:5, brand_id 8:5, flags 1:2", 52, "", 0},
        {246, "Insured Filepaths", 2, "file_path 256:10, flags 1:1", 284, "", 0},
        {247, "Compressed Filepaths", 2, "flags 1:1", 28, "", 0},
        {253, "Log Task", 3, "log_task_id 8:5, extra_qty 4:2", 39, "log_task_parameter_id 8:5", 8},
        {254, "Log User", 3, "notified 1:1", 28, "", 0},
        {255, "WMI Integer Variables", 1, "user 1:1", 28, "", 0},
        {256, "WMI Varchar Variables", 1, "notified 1:1", 28, "", 0},
        {260, "FTS User Credentials check", 6,
         "user_id 8:5, port 4:2, ticket 32:10, error_code 4:2", 75,
         "", 0},
        {261, "FTS User Credentials check", 6, "error_code 4:2", 31, "", 0},
};

// The fields as the widths count them, each with the name and code read at its position.
QString Describe(const QStringList &names, const QList<int> &widths, const QList<int> &types)
{
    QStringList fields;
    for (qsizetype i = 0; i < widths.size(); ++i)
        fields << QStringLiteral("%1 %2:%3").arg(names.value(i)).arg(widths[i]).arg(types.value(i));
    return fields.join(QStringLiteral(", "));
}

void ExpectDictionary(const KivMessageDictionary &dictionary, const std::vector<Row> &rows)
{
    std::vector<int> types;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.type);
        types.push_back(row.type);
        const KivMessageDefinition *definition = dictionary.Find(row.type);
        ASSERT_NE(definition, nullptr);
        EXPECT_EQ(definition->m_type_name, QString::fromLatin1(row.name));
        EXPECT_EQ(definition->m_group, row.group);
        EXPECT_EQ(Describe(definition->m_header_names, definition->m_header_widths,
                           definition->m_header_types),
                  QString::fromLatin1(row.header));
        EXPECT_EQ(Describe(definition->m_item_names, definition->m_item_widths,
                           definition->m_item_types),
                  QString::fromLatin1(row.item));
        const auto &header = definition->m_header_widths;
        const auto &item = definition->m_item_widths;
        EXPECT_EQ(KivMessageCodec::kHeaderSize + std::accumulate(header.begin(), header.end(), 0),
                  row.bytesWithoutItems);
        EXPECT_EQ(std::accumulate(item.begin(), item.end(), 0), row.bytesPerItem);
    }
    EXPECT_EQ(dictionary.Types(), QList<int>(types.begin(), types.end()));
}

TEST(KivMessageDictionary, FrameEntriesAreThoseOfTheTable)
{
    ExpectDictionary(KivFrame::Dictionary(), kFrameRows);
}

TEST(KivMessageDictionary, AckEntriesAreThoseOfTheTable)
{
    ExpectDictionary(KivAck::Dictionary(), kAckRows);
}

TEST(KivMessageDictionary, NamesWithoutWidthsStayButAreNoFields)
{
    const KivMessageDefinition *frame117 = KivFrame::Dictionary().Find(117);
    const KivMessageDefinition *frame155 = KivFrame::Dictionary().Find(155);
    const KivMessageDefinition *frame156 = KivFrame::Dictionary().Find(156);
    const KivMessageDefinition *ack255 = KivAck::Dictionary().Find(255);
    ASSERT_TRUE(frame117 && frame155 && frame156 && ack255);
    EXPECT_EQ(frame117->m_header_names.join(QLatin1Char(',')),
              QStringLiteral("user_id,scenarios_version,tasks_version,messages_version,hdd_id,"
                             "log_task_id,risk_level_client,risk_level_server"));
    for (const KivMessageDefinition *wmi : {frame155, frame156})
        EXPECT_EQ(wmi->m_item_names.join(QLatin1Char(',')),
                  QStringLiteral("wmi_name,wmi_pos,value"));
    EXPECT_EQ(ack255->m_header_names.join(QLatin1Char(',')), QStringLiteral("user,notified"));
}

TEST(KivMessageDictionary, LookupsByDirectionAndUnknownTypes)
{
    struct Case {
        bool ack;
        int type;
        int group;
        int headerFields;
        int itemFields;
    };
    const Case cases[] = {
        {false, 117, 3, 4, 0}, {false, 155, 1, 3, 2}, {false, 101, 1, 3, 8},
        {false, 105, 4, 4, 0}, {false, 138, 2, 2, 0}, {false, 145, 1, 8, 0},
        {false, 160, 6, 4, 0}, {true, 255, 1, 1, 0},  {true, 238, 5, 1, 0},
        {true, 239, 5, 1, 0},  {true, 242, 2, 2, 3},  {true, 261, 6, 1, 0},
        {false, 0, 0, 0, 0},   {false, 100, 0, 0, 0}, {false, 200, 0, 0, 0},
        {false, 999, 0, 0, 0}, {false, -101, 0, 0, 0}, {false, 260, 0, 0, 0},
        {true, 0, 0, 0, 0},    {true, 100, 0, 0, 0},  {true, 200, 0, 0, 0},
        {true, 999, 0, 0, 0},  {true, 160, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.ack ? "ack " : "frame ") << c.type);
        EXPECT_EQ(c.ack ? KivAck::Group(c.type) : KivFrame::Group(c.type), c.group);
        EXPECT_EQ(c.ack ? KivAck::HeaderFieldCount(c.type) : KivFrame::HeaderFieldCount(c.type),
                  c.headerFields);
        EXPECT_EQ(c.ack ? KivAck::ItemFieldCount(c.type) : KivFrame::ItemFieldCount(c.type),
                  c.itemFields);
    }
}

TEST(KivMessageDictionary, EveryFrameHasItsAckAndTheReverse)
{
    for (int type : KivFrame::Dictionary().Types())
        EXPECT_NE(KivAck::Dictionary().Find(type + 100), nullptr) << "frame " << type;
    for (int type : KivAck::Dictionary().Types())
        EXPECT_NE(KivFrame::Dictionary().Find(type - 100), nullptr) << "ack " << type;
}

// The codecs rely on these: positive widths end every decoding walk, and the item count of a
// message travels in its extra_qty field.
TEST(KivMessageDictionary, WidthsArePositiveAndItemGroupsDeclareTheirCount)
{
    for (const KivMessageDictionary *dictionary :
         {&KivFrame::Dictionary(), &KivAck::Dictionary()}) {
        for (int type : dictionary->Types()) {
            SCOPED_TRACE(type);
            const KivMessageDefinition &definition = *dictionary->Find(type);
            EXPECT_GE(definition.HeaderFieldCount(), 1);
            for (int width : definition.m_header_widths + definition.m_item_widths)
                EXPECT_GT(width, 0);
            if (definition.HasItems()) {
                EXPECT_TRUE(definition.m_header_names.contains(QStringLiteral("extra_qty")));
            }
        }
    }
}

TEST(KivMessageDictionary, BuildingAgainChangesNothing)
{
    const KivMessageDefinition *before = KivFrame::Dictionary().Find(101);
    EXPECT_TRUE(KivFrame::BuildDictionary());
    EXPECT_TRUE(KivAck::BuildDictionary());
    EXPECT_EQ(KivFrame::Dictionary().Find(101), before);
    EXPECT_EQ(KivFrame::Dictionary().Types().size(), 24);
    EXPECT_EQ(KivAck::Dictionary().Types().size(), 24);
}

} // namespace
