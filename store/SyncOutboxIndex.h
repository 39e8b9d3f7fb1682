#pragma once

#include <QString>

#include <array>

class Store;

// The indexes of the record outbox's rows in the metadata table. Every lookup of an outbox entry
// by its mutation or its entity, and the choice of each next batch, read them instead of parsing
// every waiting change (a first upload holds tens of thousands, each with its whole case). They
// are partial indexes on the outbox's key range, over expressions of the row's JSON that give NULL
// for a row that is not JSON (one damaged by a tool stays writable and is found by the checks of
// damaged rows). A statement uses them only when it names the range and the expressions exactly as
// they are made here.
namespace tracking {

// "key>='sync.outbox.zeduza.' AND key<'sync.outbox.zeduza/'" (for a table alias: "o.key>=...").
QString outboxRange(const QString& alias = {});
// The indexed expression of one member path of the row ("$.mutation.entityId"), NULL for a row
// that is not JSON; for the alias given.
QString outboxField(const char* path, const QString& alias = {});
// The JSON type of the member ("true", "text", ...), indexed the same way.
QString outboxFieldType(const char* path, const QString& alias = {});
// A patch member's text, NULL where it is not a text ("$.mutation.patch.folderId").
QString outboxTextField(const char* path, const QString& alias = {});
// Whether the row is JSON.
QString outboxValid(const QString& alias = {});
// The order of entity types in a batch: deletions of what hangs on others first, other changes of
// what others hang on first.
inline constexpr std::array<const char*, 4> deletionOrder{"note", "case", "folder", "preferences"};
inline constexpr std::array<const char*, 4> changeOrder{"folder", "case", "note", "preferences"};

// The place of the row's change among those a batch of changes takes, lower first, as the batch
// index holds it: its type's place in deletionOrder or changeOrder. NULL for a row that is not JSON
// or of another type.
QString outboxRank();

// The index of the rows by mutation id, the one by entity (type, id, key) that carries what a
// batch is chosen by, and the one in the order a batch takes changes (rank, sequence, key), which
// a batch reads only as far as it goes; their names for INDEXED BY.
inline constexpr const char* outboxMutationIndex = "metadata_outbox_mutation";
inline constexpr const char* outboxEntityIndex = "metadata_outbox_entity";
inline constexpr const char* outboxBatchIndex = "metadata_outbox_batch";

// Makes the indexes where they are missing (a workspace of an earlier version); in the caller's
// transaction or on its own.
void createOutboxIndexes(Store& store);

} // namespace tracking
