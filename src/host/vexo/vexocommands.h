/*
 * Declares the entry points of the vexo commands, as plain functions from a list of strings to an
 * int.
 */
#pragma once

#include <QStringList>

// Each command returns the process exit code: 0 on success.
int vexoPlugins(const QStringList& libraries);
int vexoRender(const QStringList& args);
int vexoIpr(const QStringList& args);
// Settings, compile and describe return 2 for arguments they refuse.
int vexoSettings(const QStringList& args);
int vexoWindow(const QStringList& args);
int vexoFarm(const QStringList& args);
int vexoCompile(const QStringList& args);
int vexoDescribe(const QStringList& args);
int vexoBake(const QStringList& args);
int vexoConvert(const QStringList& args);
