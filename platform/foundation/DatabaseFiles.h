#pragma once
// The file layer the application's databases are opened with: the system's own, whose writes
// also meet the failures FileManager::failWritesUnder asks for, so that a database on a full
// disk can be tried as any other file. Registered at the first call; safe from any thread.
namespace plat {

// The layer's name, for the database library's open call.
const char* databaseFileLayerName();

}  // namespace plat
