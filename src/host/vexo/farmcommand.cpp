// vexo farm: a sequence rendered on a Slurm cluster, one array task per frame.
//
// The job directory holds everything the tasks read and write:
//   farm.json                  the sequence and how it was submitted
//   job.sh                     the one script every task runs
//   frames/NNNN/frame_collected/frame.rib   a frame's self-contained package
//   jobs/JOBID                 the frames a submission asked for
//   state/NNNN                 what the frame's last task said: running, done, failed CODE
//   logs/NNNN.log              the output of the frame's tasks, one after the other

#include "vexocommands.h"

#include "renderarguments.h"

#include "vxapp.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// Writes to standard error, which leaves standard output to the job id and the status table that
// scripts may read.
int failure(const QString& message, int code = 1)
{
    std::fprintf(stderr, "vexo farm: %s\n", qPrintable(message));
    return code;
}

// Pads to at least four digits: 7 gives "0007", 12345 stays as it is. The job script builds the
// same name with %04d and sbatch the log's with %4a, so the three must change together.
QString frameName(int frame) { return QStringLiteral("%1").arg(frame, 4, 10, QLatin1Char('0')); }

// What farm.json records: enough for a resubmission to run the same tasks.
struct FarmJob
{
    // Absolute, and not stored in farm.json: load() takes it from the folder it is given.
    QString dir;
    QString scene;
    QString output; // OUT/NAME.####.EXT, absolute
    int first = 1;
    int last = 1;
    // When empty, submitArray passes no --partition and the cluster's default applies.
    QString partition;
    int cpusPerTask = 1;
    int maxRunning = 0; // 0: as many as the cluster runs

    QString path(const QString& name) const { return dir + QLatin1Char('/') + name; }
    // The job script spells this same path out in shell, and exportFrames checks that the file
    // exists after each export.
    QString package(int frame) const
    {
        return path(QStringLiteral("frames/%1/frame_collected/frame.rib").arg(frameName(frame)));
    }
    QString logFile(int frame) const { return path(QStringLiteral("logs/%1.log").arg(frameName(frame))); }
    // Written by the job script and read by frameStates, which uses it to explain a failure the
    // scheduler no longer remembers.
    QString stateFile(int frame) const { return path(QStringLiteral("state/") + frameName(frame)); }

    // The output with its run of '#' replaced by the zero-padded frame number.
    QString image(int frame) const
    {
        // The length of the run sets the width: "shot.####.exr" gives "shot.0012.exr" for frame
        // 12, and a number longer than the run is written in full. The output must contain a run
        // of #, which farmSubmit and load() both check.
        const auto m = hashes().match(output);
        return output.left(m.capturedStart()) +
               QStringLiteral("%1").arg(frame, m.capturedLength(), 10, QLatin1Char('0')) + output.mid(m.capturedEnd());
    }
    // Shared by the checks, image() and the job script, so that they agree on what the frame
    // number replaces.
    static QRegularExpression hashes() { return QRegularExpression(QStringLiteral("#+")); }

    bool save(QString* error) const
    {
        QJsonObject o{{"scene", scene},         {"output", output},           {"first", first},          {"last", last},
                      {"partition", partition}, {"cpusPerTask", cpusPerTask}, {"maxRunning", maxRunning}};
        // QSaveFile writes beside the target and renames on commit, so a save that fails halfway
        // leaves no partial farm.json.
        QSaveFile f(path(QStringLiteral("farm.json")));
        if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(o).toJson()) < 0 || !f.commit()) {
            *error = QStringLiteral("cannot write %1: %2").arg(f.fileName(), f.errorString());
            return false;
        }
        return true;
    }

    bool load(const QString& jobDir, QString* error)
    {
        dir = QFileInfo(jobDir).absoluteFilePath();
        QFile f(path(QStringLiteral("farm.json")));
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("%1 holds no farm job (%2)").arg(dir, f.errorString());
            return false;
        }
        // Text that is not JSON gives an empty object here. Its output is then empty, and the
        // check below refuses it.
        const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        scene = o.value(QLatin1String("scene")).toString();
        output = o.value(QLatin1String("output")).toString();
        first = o.value(QLatin1String("first")).toInt();
        last = o.value(QLatin1String("last")).toInt();
        partition = o.value(QLatin1String("partition")).toString();
        // A record without this key falls back to one CPU, as sbatch needs a count above 0. A
        // missing maxRunning becomes 0, which means no limit.
        cpusPerTask = o.value(QLatin1String("cpusPerTask")).toInt(1);
        maxRunning = o.value(QLatin1String("maxRunning")).toInt();
        // image() depends on the run of #, and the frame range must hold at least one frame.
        if (output.isEmpty() || !output.contains(hashes()) || last < first) {
            *error = QStringLiteral("%1 is not a farm job's record").arg(f.fileName());
            return false;
        }
        return true;
    }
};

// An exitCode of -1 means that the tool was not found, did not answer in time or crashed. Callers
// test the code before they use out.
struct ToolRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

// The scheduler's commands are run directly, never through a shell.
ToolRun runTool(const QString& tool, const QStringList& args)
{
    ToolRun r;
    // Looked up first so that a machine without Slurm gets a message that says so.
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty()) {
        r.err = QStringLiteral("%1 is not on PATH (is Slurm installed?)").arg(tool);
        return r;
    }
    QProcess p;
    p.start(program, args);
    // Two minutes is the limit, so that a scheduler that hangs does not hang the command with it.
    if (!p.waitForFinished(120000)) {
        p.kill();
        // kill() does not wait for the process to end, and p should not be destroyed while it
        // still runs.
        p.waitForFinished();
        r.err = QStringLiteral("%1 did not answer").arg(tool);
        return r;
    }
    // The exit code means nothing after a crash, so a crash is reported as -1.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    return r;
}

// "1-3,5,9" for sbatch --array.
QString arraySpec(const std::vector<int>& frames)
{
    QStringList parts;
    // Each turn takes the longest run of consecutive numbers from i to j. For 1, 2, 3, 5, 9 the
    // first turn stops at j = 2 and adds "1-3", then 5 and 9 are added alone. The frames should be
    // in ascending order, or runs are not joined. An empty list gives an empty text.
    for (size_t i = 0; i < frames.size();) {
        size_t j = i;
        while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1)
            ++j;
        parts << (j == i ? QString::number(frames[i]) : QStringLiteral("%1-%2").arg(frames[i]).arg(frames[j]));
        i = j + 1;
    }
    return parts.join(QLatin1Char(','));
}

// A word the shell reads back as exactly this text.
QString shellQuoted(const QString& text)
{
    QString quoted = text;
    // Nothing can be escaped inside single quotes, so each quote closes the word, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Each frame is exported by a vexo of its own, through the plug-in's RIB
// export, with the temporary folder (where the kept shadow maps go) inside
// the frame's folder so that they go once the package holds its copies.
bool exportFrames(const FarmJob& job, QString* error)
{
    // The exports run this same program, so they come from the same build as the submission.
    const QString vexo = QCoreApplication::applicationFilePath();
    // Exports are mostly single-threaded work between short renders.
    const int parallel = std::clamp(QThread::idealThreadCount() / 2, 1, 8);
    const bool terminal = isatty(fileno(stderr));
    // One export in progress. A QProcess can be neither copied nor moved, so it is held by pointer
    // to let the vector move its entries.
    struct Export
    {
        int frame;
        QString temp;
        std::unique_ptr<QProcess> process;
    };
    std::vector<Export> running;
    int next = job.first;
    // Once this holds anything, no further export is started, but those already running are waited
    // for and their errors join the list.
    QStringList problems;
    // Must be called after the process has ended, since it reads the exit code and the collected
    // error text. A clean exit without a package counts as a failure too, because the frame's task
    // would have nothing to render.
    auto finish = [&](Export& e) {
        QProcess& p = *e.process;
        const bool ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (!ok)
            problems << QStringLiteral("frame %1: %2")
                            .arg(e.frame)
                            .arg(QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
        else if (!QFileInfo(job.package(e.frame)).isFile())
            problems
                << QStringLiteral("frame %1: the export made no package %2").arg(e.frame).arg(job.package(e.frame));
        // Done for failed exports as well; the package has its own copies by now.
        QDir(e.temp).removeRecursively();
    };
    // Fills the free places, waits for the oldest export, then fills again. With four places and
    // frames 1 to 10, frames 1 to 4 start, and frame 5 starts once frame 1 has been finished.
    while (next <= job.last || !running.empty()) {
        while (next <= job.last && int(running.size()) < parallel && problems.isEmpty()) {
            const QString folder = job.path(QStringLiteral("frames/") + frameName(next));
            Export e{next, folder + QStringLiteral("/temp"), std::make_unique<QProcess>()};
            if (!QDir().mkpath(e.temp)) {
                problems << QStringLiteral("cannot make %1").arg(e.temp);
                // Leaves the filling loop only. The problem just recorded keeps new exports from
                // starting while the running ones are finished below.
                break;
            }
            // The child starts from this process's environment and is told the same home folder
            // and settings file, so that it exports with the setup of the submitting session. The
            // temporary folder is its own, which keeps parallel exports apart.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("VEXO_HOME"), vxApp->getHomePath());
            env.insert(QStringLiteral("VEXO_SETTINGS"), vxApp->getSettingsFile());
            env.insert(QStringLiteral("VEXO_TEMP"), e.temp);
            e.process->setProcessEnvironment(env);
            // Standard error is kept apart because finish() quotes it as the reason for a failure.
            e.process->setProcessChannelMode(QProcess::SeparateChannels);
            // The arguments go as a list, so spaces in the scene's path need no quoting. The RIB
            // named here and --collect together have to yield the path that package() returns.
            e.process->start(vexo,
                             {QStringLiteral("render"), job.scene, QStringLiteral("--frames"), QString::number(next),
                              QStringLiteral("--rib"), folder + QStringLiteral("/frame.rib"),
                              QStringLiteral("--collect"), QStringLiteral("--keep-shadows")});
            // After the move e holds no process; the vector's entry owns it.
            running.push_back(std::move(e));
            ++next;
        }
        // After a problem, next may still be within the range while nothing runs. Without this
        // break the outer loop would then never end.
        if (running.empty())
            break;
        // The oldest export is the one most likely done.
        running.front().process->waitForFinished(-1);
        // finish() works on the entry in place, so it comes before the erase that destroys the
        // process.
        finish(running.front());
        running.erase(running.begin());
        // Exports that have ended are those started less those still running: with first 1, next 6
        // and four running, 5 - 4 = 1. The line is redrawn in place, so it is left out when
        // standard error is not a terminal.
        if (terminal)
            std::fprintf(stderr, "\rvexo farm: exported %d of %d frames", int(next - job.first - running.size()),
                         job.last - job.first + 1);
    }
    if (terminal)
        std::fprintf(stderr, "\n");
    // Reached once no export is running any more, so the message covers each problem met, one to a
    // line.
    if (!problems.isEmpty()) {
        *error = QStringLiteral("the export failed:\n  ") + problems.join(QStringLiteral("\n  "));
        return false;
    }
    std::fprintf(stderr, "vexo farm: exported %d frames\n", job.last - job.first + 1);
    return true;
}

// Every task runs this script; the frame is the array index. A frame whose
// image exists is skipped, so a resubmission renders only what is missing.
// vexo renders to a temporary name and renames, and ends cleanly on the
// SIGTERM of a cancel or a requeue, so no task leaves a partial image.
bool writeJobScript(const FarmJob& job, QString* error)
{
    // The output is cut around its run of #, so that the script can put the task's frame number
    // between the two parts.
    const auto m = FarmJob::hashes().match(job.output);
    const QString prefix = job.output.left(m.capturedStart());
    const QString suffix = job.output.mid(m.capturedEnd());
    QString s;
    s += QStringLiteral("#!/bin/bash\n");
    s += QStringLiteral("# Written by vexo farm submit; one array task per frame.\n");
    // With -u an unset variable ends the script: started outside an array job, it stops at the
    // next line instead of working on an empty frame number.
    s += QStringLiteral("set -u\n");
    s += QStringLiteral("frame=$SLURM_ARRAY_TASK_ID\n");
    // Has to give the same text as frameName(), since the package and the state file are found by
    // it.
    s += QStringLiteral("printf -v name '%04d' \"$frame\"\n");
    // The width comes from the run of #, as in image(): four of them give %04d. The name the task
    // writes is then the one frameStates looks for.
    s += QStringLiteral("printf -v number '%0") + QString::number(m.capturedLength()) +
         QStringLiteral("d' \"$frame\"\n");
    s += QStringLiteral("jobdir=%1\n").arg(shellQuoted(job.dir));
    // The fixed parts are in single quotes and the number in double quotes, as in
    // '/out/shot.'"$number"'.exr', so the shell expands nothing but the number.
    s += QStringLiteral("image=%1\"$number\"%2\n").arg(shellQuoted(prefix), shellQuoted(suffix));
    s += QStringLiteral("state=\"$jobdir/state/$name\"\n");
    s += QStringLiteral("export VEXO_HOME=%1\n").arg(shellQuoted(vxApp->getHomePath()));
    s += QStringLiteral("echo \"vexo farm: frame $frame, task ${SLURM_ARRAY_JOB_ID}_${frame} (job $SLURM_JOB_ID) "
                        "on $(hostname), $(date -u +%FT%TZ)\"\n");
    // The state is set to done here as well, replacing what an earlier task may have left.
    s += QStringLiteral("if [ -e \"$image\" ]; then\n"
                        "  echo \"vexo farm: $image exists; frame $frame is skipped\"\n"
                        "  echo done >\"$state\"\n"
                        "  exit 0\n"
                        "fi\n");
    // Written before the render, so a task killed outright leaves this word behind as its last
    // trace.
    s += QStringLiteral("echo \"running $SLURM_JOB_ID\" >\"$state\"\n");
    // The shell outlives vexo's clean end after a SIGTERM, to record it.
    s += QStringLiteral("trap 'echo \"vexo farm: frame $frame cancelled\"' TERM\n");
    // The :-1 is needed under set -u: without a CPU count from Slurm the render uses one thread
    // instead of ending the script.
    s += QStringLiteral("%1 render \"$jobdir/frames/$name/frame_collected/frame.rib\" -o \"$image\" "
                        "--threads \"${SLURM_CPUS_PER_TASK:-1}\"\n")
             .arg(shellQuoted(QCoreApplication::applicationFilePath()));
    // Must directly follow the render, because the next command replaces $?.
    s += QStringLiteral("code=$?\n");
    s += QStringLiteral("if [ $code -eq 0 ]; then echo done >\"$state\"; else echo \"failed $code\" >\"$state\"; fi\n");
    // Passes vexo's code on, so that Slurm's own record of the task shows the failure as well.
    s += QStringLiteral("exit $code\n");
    // The script is replaced as a whole on commit. Its permissions are set after that, on the
    // final file.
    QSaveFile f(job.path(QStringLiteral("job.sh")));
    if (!f.open(QIODevice::WriteOnly) || f.write(s.toUtf8()) < 0 || !f.commit() ||
        !QFile::setPermissions(f.fileName(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                 QFile::ExeGroup)) {
        *error = QStringLiteral("cannot write %1: %2").arg(f.fileName(), f.errorString());
        return false;
    }
    return true;
}

// Submits the frames as one array; the job's frames are recorded under its id.
bool submitArray(const FarmJob& job, const std::vector<int>& frames, QString* jobId, QString* error)
{
    QString array = arraySpec(frames);
    // The suffix caps how many tasks run at once: "1-10%4" lets four of the ten run together.
    if (job.maxRunning > 0)
        array += QStringLiteral("%") + QString::number(job.maxRunning);
    // --parsable reduces sbatch's answer to the id. %4a is the array index in four digits, which
    // matches logFile(). The append mode keeps the output of earlier tasks when a frame is
    // requeued or submitted again.
    QStringList args{
        QStringLiteral("--parsable"), QStringLiteral("--job-name=vexo-") + QFileInfo(job.scene).completeBaseName(),
        QStringLiteral("--array=") + array, QStringLiteral("--cpus-per-task=") + QString::number(job.cpusPerTask),
        // sbatch reads % in the name as a pattern: the folder's own are doubled.
        QStringLiteral("--output=") + QString(job.dir).replace(QLatin1Char('%'), QLatin1String("%%")) +
            QStringLiteral("/logs/%4a.log"),
        QStringLiteral("--open-mode=append"), QStringLiteral("--requeue")};
    if (!job.partition.isEmpty())
        args << QStringLiteral("--partition=") + job.partition;
    args << job.path(QStringLiteral("job.sh"));
    const ToolRun r = runTool(QStringLiteral("sbatch"), args);
    // On a cluster with a name the answer reads "1234;cluster"; the part before the semicolon is
    // the id.
    const QString id = r.out.trimmed().section(QLatin1Char(';'), 0, 0);
    // The id becomes a file name under jobs/ and an argument of later commands, so anything but
    // digits is treated as a failed submission.
    if (r.exitCode != 0 || id.isEmpty() || !QRegularExpression(QStringLiteral("^\\d+$")).match(id).hasMatch()) {
        *error = QStringLiteral("sbatch failed: %1").arg(r.err.isEmpty() ? r.out.trimmed() : r.err);
        return false;
    }
    // One frame to a line, the form jobFrames() reads back.
    QStringList lines;
    for (int f : frames)
        lines << QString::number(f);
    // The record can only be written after sbatch has given the id. If that fails the tasks are
    // queued all the same, so the message carries the id and the caller gets false.
    QSaveFile record(job.path(QStringLiteral("jobs/") + id));
    if (!record.open(QIODevice::WriteOnly) || record.write((lines.join(QLatin1Char('\n')) + '\n').toUtf8()) < 0 ||
        !record.commit()) {
        *error = QStringLiteral("job %1 is submitted, but %2 cannot be written: %3")
                     .arg(id, record.fileName(), record.errorString());
        return false;
    }
    *jobId = id;
    return true;
}

// Appends to frames, so callers pass an empty vector. The id has to be all digits, as it completes
// a path under jobs/.
bool jobFrames(const FarmJob& job, const QString& jobId, std::vector<int>* frames, QString* error)
{
    if (!QRegularExpression(QStringLiteral("^\\d+$")).match(jobId).hasMatch()) {
        *error = QStringLiteral("\"%1\" is not a job id").arg(jobId);
        return false;
    }
    QFile f(job.path(QStringLiteral("jobs/") + jobId));
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("job %1 was not submitted from %2").arg(jobId, job.dir);
        return false;
    }
    // The record ends in a line break, so the split yields an empty last piece, which is skipped.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            frames->push_back(line.trimmed().toInt());
    return true;
}

// Pending and Running come from the scheduler's queue; Done and Failed are for frames it no longer
// holds.
enum class FrameState { Pending, Running, Done, Failed };

struct FrameStatus
{
    FrameState state = FrameState::Pending;
    QString why; // of a failed frame
};

// The scheduler knows the tasks it still holds (squeue) and, for a while, how
// the others ended (scontrol); the state files and the images know the rest.
bool frameStates(const FarmJob& job, const QString& jobId, const std::vector<int>& frames,
                 std::map<int, FrameStatus>* states, QString* error)
{
    // -r lists each array task on a line of its own and -h drops the header. The format prints the
    // array index and the short state, as in "12 R".
    const ToolRun queue =
        runTool(QStringLiteral("squeue"), {QStringLiteral("-h"), QStringLiteral("-r"), QStringLiteral("-j"), jobId,
                                           QStringLiteral("-o"), QStringLiteral("%K %t")});
    std::map<int, QString> queued;
    // squeue also fails once the controller has forgotten a finished job. That case counts as an
    // empty queue, and the frames are judged by their images; other errors end the look.
    if (queue.exitCode == 0) {
        for (const QString& line : queue.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList w = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            bool ok = false;
            const int task = w.value(0).toInt(&ok);
            if (ok && w.size() == 2)
                queued[task] = w[1];
        }
    } else if (!queue.err.contains(QLatin1String("Invalid job id"))) {
        *error = QStringLiteral("squeue failed: %1").arg(queue.err);
        return false;
    }
    std::map<int, QString> ended;
    const ToolRun control = runTool(QStringLiteral("scontrol"),
                                    {QStringLiteral("-o"), QStringLiteral("show"), QStringLiteral("job"), jobId});
    // A failure of scontrol is no error here: it adds the reason for a failed frame, and the state
    // file can stand in for it.
    if (control.exitCode == 0) {
        for (const QString& line : control.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // Stays -1 for a line without a single task number, and such a line is dropped below.
            int task = -1;
            QString state, exitCode;
            // The offsets are the lengths of the prefixes, 12 for "ArrayTaskId=" and 9 for the
            // other two. A task with JobState=FAILED and ExitCode=1:0 becomes "FAILED (exit code
            // 1:0)".
            for (const QString& field : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                bool ok = false;
                if (field.startsWith(QLatin1String("ArrayTaskId="))) {
                    // A pending remainder reads "4-12%2"; only single tasks have ended.
                    const int t = field.mid(12).toInt(&ok);
                    task = ok ? t : -1;
                } else if (field.startsWith(QLatin1String("JobState="))) {
                    state = field.mid(9);
                } else if (field.startsWith(QLatin1String("ExitCode="))) {
                    exitCode = field.mid(9);
                }
            }
            if (task >= 0)
                ended[task] = state + QStringLiteral(" (exit code ") + exitCode + QLatin1Char(')');
        }
    }
    // The order of the tests decides: the queue first, then the image, and a frame with neither
    // has failed. Indexing states adds an entry for each frame asked about, so the counts add up
    // to the whole job.
    for (int frame : frames) {
        FrameStatus& s = (*states)[frame];
        auto q = queued.find(frame);
        // A task still held is not done before it ends, even once its image is there.
        if (q != queued.end()) {
            const QString& t = q->second;
            // PD is pending and CF is a node still being set up. Other codes count as running,
            // among them CG, a task that is completing.
            s.state = t == QLatin1String("PD") || t == QLatin1String("CF") ? FrameState::Pending : FrameState::Running;
        } else if (QFileInfo::exists(job.image(frame))) {
            s.state = FrameState::Done;
        } else {
            s.state = FrameState::Failed;
            QFile state(job.stateFile(frame));
            const QString recorded =
                state.open(QIODevice::ReadOnly) ? QString::fromUtf8(state.readAll()).trimmed() : QString();
            // The scheduler's account comes first, as it also knows of tasks that were killed
            // before they could write. The script's own record is next, and a frame with neither
            // never ran.
            auto e = ended.find(frame);
            if (e != ended.end())
                s.why = e->second;
            else if (!recorded.isEmpty())
                s.why = recorded;
            else
                s.why = QStringLiteral("never ran");
        }
    }
    return true;
}

int countOf(const std::map<int, FrameStatus>& states, FrameState state)
{
    return int(std::count_if(states.begin(), states.end(), [&](const auto& s) { return s.second.state == state; }));
}

void printFailed(const FarmJob& job, const std::map<int, FrameStatus>& states)
{
    for (const auto& [frame, s] : states)
        if (s.state == FrameState::Failed)
            std::fprintf(stderr, "vexo farm: frame %d failed: %s; log %s\n", frame, qPrintable(s.why),
                         qPrintable(job.logFile(frame)));
}

// Follows the job until no task is left, with a bar of the frames done.
int waitForJob(const FarmJob& job, const QString& jobId, const std::vector<int>& frames)
{
    // Decides between a bar redrawn in place and plain lines for a log.
    const bool terminal = isatty(fileno(stderr));
    QString shown;
    std::map<int, FrameStatus> states;
    for (;;) {
        QString error;
        // Starts each look afresh, so that a frame's earlier state or reason does not linger.
        states.clear();
        if (!frameStates(job, jobId, frames, &states, &error))
            return failure(error);
        const int done = countOf(states, FrameState::Done), failed = countOf(states, FrameState::Failed);
        const int total = int(frames.size());
        const int width = 30;
        // Whole-number division rounds down, so the bar is full only when all frames are done: 7
        // of 20 fill 7 * 30 / 20 = 10 of the 30 places. A job without frames shows a full bar
        // instead of dividing by zero.
        const int filled = total ? done * width / total : width;
        const QString bar = QStringLiteral("[%1%2] %3/%4 frames done, %5 running, %6 failed")
                                .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('.')))
                                .arg(done)
                                .arg(total)
                                .arg(countOf(states, FrameState::Running))
                                .arg(failed);
        // Printed only when the text changes, which keeps a log file to one line per change.
        if (bar != shown) {
            std::fprintf(stderr, terminal ? "\r%s" : "%s\n", qPrintable(bar));
            shown = bar;
        }
        // Failed frames count as finished, so one failure does not keep the wait going. A task
        // requeued by Slurm is in the queue again and so is still waited for.
        if (done + failed == total)
            break;
        // Each look asks the controller about every task: a large job is asked less often.
        QThread::msleep(std::clamp(int(frames.size()) * 5, 500, 10000));
    }
    if (terminal)
        std::fprintf(stderr, "\n");
    // The result is the command's exit code: 0 when all frames have images, 1 when some failed.
    if (countOf(states, FrameState::Failed) == 0)
        return 0;
    printFailed(job, states);
    return 1;
}

// Checks the whole request first, then exports the packages, writes the script and the record, and
// submits. Mistakes in the arguments return 2, later failures 1.
int farmSubmit(const QStringList& args)
{
    FarmJob job;
    QString jobDir;
    bool wait = false;
    bool framesGiven = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        // An option that lacks its value fails its own test and falls through to the branch for
        // unknown options, whose message names both causes.
        const bool hasValue = i + 1 < args.size();
        // Steps i on to the value when there is one. A missing value or one that is not a number
        // gives 0, which is refused like a negative one.
        auto positive = [&](int* target) {
            bool ok = false;
            *target = hasValue ? args.at(++i).toInt(&ok) : 0;
            return ok && *target > 0;
        };
        if (a == QLatin1String("--frames") && hasValue) {
            // A range needs both ends, so a single frame is written "5-5". "5" alone gives one
            // part, "1-2-3" gives three, and both are refused.
            const QStringList range = args.at(++i).split(QLatin1Char('-'));
            bool ok1 = false, ok2 = false;
            job.first = range.value(0).toInt(&ok1);
            job.last = range.size() == 2 ? range[1].toInt(&ok2) : -1;
            if (!ok1 || !ok2 || job.first < 0 || job.last < job.first)
                return failure(QStringLiteral("--frames: expected FIRST-LAST"), 2);
            framesGiven = true;
        } else if (a == QLatin1String("-o") && hasValue) {
            // Made absolute here because the tasks run on other machines, where a path relative to
            // this folder could mean something else.
            job.output = QFileInfo(args.at(++i)).absoluteFilePath();
        } else if (a == QLatin1String("--jobdir") && hasValue) {
            jobDir = args.at(++i);
        } else if (a == QLatin1String("--partition") && hasValue) {
            job.partition = args.at(++i);
        } else if (a == QLatin1String("--cpus-per-task")) {
            if (!positive(&job.cpusPerTask))
                return failure(QStringLiteral("--cpus-per-task: expected a whole number above 0"), 2);
        } else if (a == QLatin1String("--max-running")) {
            if (!positive(&job.maxRunning))
                return failure(QStringLiteral("--max-running: expected a whole number above 0"), 2);
        } else if (a == QLatin1String("--wait")) {
            wait = true;
        } else if (a.startsWith(QLatin1Char('-'))) {
            return failure(QStringLiteral("%1: unknown option, or it needs a value").arg(a), 2);
        } else if (job.scene.isEmpty()) {
            job.scene = QFileInfo(a).absoluteFilePath();
        } else {
            return failure(QStringLiteral("%1: only one scene is submitted at a time").arg(a), 2);
        }
    }
    if (job.scene.isEmpty() || !job.scene.endsWith(QLatin1String(".json"), Qt::CaseInsensitive))
        return failure(QStringLiteral("submit: give a .json scene"), 2);
    if (!framesGiven || job.output.isEmpty() || jobDir.isEmpty())
        return failure(QStringLiteral("submit: --frames FIRST-LAST, -o OUT/NAME.####.EXT and --jobdir DIR are needed"),
                       2);
    // Counts the separate runs of #: "a.##.b.##.png" has two and is refused, since only one can
    // hold the frame number. The run must also be in the file name and not in a folder's.
    int runs = 0;
    for (auto it = FarmJob::hashes().globalMatch(job.output); it.hasNext(); it.next())
        ++runs;
    if (runs != 1 || !QFileInfo(job.output).fileName().contains(FarmJob::hashes()))
        return failure(QStringLiteral("-o: the image name needs one run of # for the frame number (NAME.####.EXT)"), 2);
    // Tested now, before frames are exported for images that could not be written.
    if (!VexoRenderRequest::isWritableFormat(job.output))
        return failure(QStringLiteral("-o: vexo writes .png, .tif, .tiff and .exr images"), 2);
    if (!QFileInfo(job.scene).isFile())
        return failure(QStringLiteral("%1: no such scene").arg(job.scene));
    job.dir = QFileInfo(jobDir).absoluteFilePath();
    // A second submission into the same folder would overwrite the packages and the script that
    // the first job's tasks read.
    if (QFileInfo::exists(job.path(QStringLiteral("farm.json"))))
        return failure(QStringLiteral("%1 holds a job already: resubmit it, or give another --jobdir").arg(job.dir));

    QString error;
    for (const QString& sub :
         {QStringLiteral("frames"), QStringLiteral("jobs"), QStringLiteral("state"), QStringLiteral("logs")})
        if (!QDir().mkpath(job.path(sub)))
            return failure(QStringLiteral("cannot make %1").arg(job.path(sub)));
    // Made once here, so that the tasks find the folder for their images.
    if (!QDir().mkpath(QFileInfo(job.output).absolutePath()))
        return failure(QStringLiteral("cannot make %1").arg(QFileInfo(job.output).absolutePath()));
    // The order matters: a failed export stops before the script is written, and farm.json comes
    // last, so its presence means that the packages and the script are complete.
    if (!exportFrames(job, &error) || !writeJobScript(job, &error) || !job.save(&error))
        return failure(error);
    std::vector<int> frames;
    for (int f = job.first; f <= job.last; ++f)
        frames.push_back(f);
    QString jobId;
    if (!submitArray(job, frames, &jobId, &error))
        return failure(error);
    // The id is alone on standard output, so a script can capture it. The flush hands it over
    // before a --wait that may last for hours.
    std::printf("%s\n", qPrintable(jobId));
    std::fflush(stdout);
    return wait ? waitForJob(job, jobId, frames) : 0;
}

// JOBID --jobdir DIR [--wait]
bool jobArguments(const QStringList& args, QString* jobId, QString* dir, bool* wait, QString* error)
{
    // The first plain word is the job id and a second one is refused. A --jobdir at the end
    // without a value also lands in the error branch.
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--jobdir") && i + 1 < args.size())
            *dir = args.at(++i);
        else if (a == QLatin1String("--wait"))
            *wait = true;
        else if (!a.startsWith(QLatin1Char('-')) && jobId->isEmpty())
            *jobId = a;
        else {
            *error = QStringLiteral("%1: unexpected").arg(a);
            return false;
        }
    }
    if (jobId->isEmpty() || dir->isEmpty()) {
        *error = QStringLiteral("give JOBID --jobdir DIR");
        return false;
    }
    return true;
}

QString frameList(const std::map<int, FrameStatus>& states, FrameState state)
{
    // The map is ordered by frame, so arraySpec receives ascending numbers and can join them into
    // ranges.
    std::vector<int> frames;
    for (const auto& [frame, s] : states)
        if (s.state == state)
            frames.push_back(frame);
    return arraySpec(frames);
}

int farmStatus(const QStringList& args)
{
    FarmJob job;
    QString jobId, error;
    bool wait = false;
    std::vector<int> frames;
    std::map<int, FrameStatus> states;
    QString dir;
    if (!jobArguments(args, &jobId, &dir, &wait, &error))
        return failure(QStringLiteral("status: ") + error, 2);
    // The record is loaded first, as jobFrames() needs the folder it sets.
    if (!job.load(dir, &error))
        return failure(error);
    if (!jobFrames(job, jobId, &frames, &error))
        return failure(error);
    // With --wait the exit code tells whether frames failed. The plain status below returns 0 even
    // then, as long as the states could be read.
    if (wait)
        return waitForJob(job, jobId, frames);
    if (!frameStates(job, jobId, frames, &states, &error))
        return failure(error);
    const struct
    {
        const char* name;
        FrameState state;
    } rows[] = {{"pending", FrameState::Pending},
                {"running", FrameState::Running},
                {"done", FrameState::Done},
                {"failed", FrameState::Failed}};
    // Rows with a count of 0 are printed too, so the table keeps its four lines. Twelve finished
    // frames read "done     12  1-12".
    for (const auto& row : rows) {
        const QString list = frameList(states, row.state);
        std::printf("%-8s %d%s%s\n", row.name, countOf(states, row.state), list.isEmpty() ? "" : "  ",
                    qPrintable(list));
    }
    printFailed(job, states);
    return 0;
}

int farmResubmit(const QStringList& args)
{
    FarmJob job;
    QString jobId, error;
    bool wait = false;
    std::vector<int> frames;
    std::map<int, FrameStatus> states;
    QString dir;
    if (!jobArguments(args, &jobId, &dir, &wait, &error))
        return failure(QStringLiteral("resubmit: ") + error, 2);
    if (!job.load(dir, &error))
        return failure(error);
    // Looks at the frames of this one submission, not at the whole sequence in farm.json.
    if (!jobFrames(job, jobId, &frames, &error) || !frameStates(job, jobId, frames, &states, &error))
        return failure(error);
    // Frames still pending or running are left alone, so no frame gets two tasks at once from
    // here.
    std::vector<int> again;
    for (const auto& [frame, s] : states)
        if (s.state == FrameState::Failed)
            again.push_back(frame);
    // Having nothing to submit is a success. No id is printed, so standard output stays empty.
    if (again.empty()) {
        const int busy = countOf(states, FrameState::Pending) + countOf(states, FrameState::Running);
        std::fprintf(stderr, "vexo farm: no frame of job %s failed%s\n", qPrintable(jobId),
                     busy ? "; some are still pending or running" : "");
        return 0;
    }
    QString newId;
    // Uses the stored script and packages, so nothing is exported again and later edits to the
    // scene have no effect. The new id records just these frames, and a further resubmission of it
    // considers those alone.
    if (!submitArray(job, again, &newId, &error))
        return failure(error);
    std::fprintf(stderr, "vexo farm: frames %s submitted again\n", qPrintable(arraySpec(again)));
    std::printf("%s\n", qPrintable(newId));
    std::fflush(stdout);
    // Waits for the new array only; frames of the old job that still run are not followed.
    return wait ? waitForJob(job, newId, again) : 0;
}

} // namespace

int vexoFarm(const QStringList& args)
{
    // Without arguments value(0) gives an empty text, which matches no command and ends in the
    // usage error.
    const QString sub = args.value(0);
    if (sub == QLatin1String("submit"))
        return farmSubmit(args.mid(1));
    if (sub == QLatin1String("status"))
        return farmStatus(args.mid(1));
    if (sub == QLatin1String("resubmit"))
        return farmResubmit(args.mid(1));
    return failure(QStringLiteral("expected submit, status or resubmit"), 2);
}
