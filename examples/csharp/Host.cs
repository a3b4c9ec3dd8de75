// A C# host: P/Invoke of the Tavrel module by name, aggregating three
// groups. Build and run it with Mono (the same source runs on .NET):
//
//   mcs -out:Host.exe Host.cs
//   mono Host.exe
//
// DllImport("Tavrel") finds Tavrel.dll on Windows, and on Linux
// libTavrel.so (the symlink beside Tavrel.so) beside the program or
// wherever the loader looks, LD_LIBRARY_PATH included.
using System;
using System.Globalization;
using System.Runtime.InteropServices;

static class Host {
    // Arrays of double are blittable: the runtime pins them and passes
    // their memory to the module, with no copy. The counts go by reference.
    [DllImport("Tavrel", EntryPoint = "aggregation", CallingConvention = CallingConvention.Cdecl)]
    static extern void Aggregation(double[] keys, ref double nkeys, ref double ngroups,
                                   double[] values, double[] groupkeys,
                                   [In, Out] double[] products);

    static int Main() {
        double[] keys = {1, 1, 2, 2, 2, 3};
        double[] values = {2, 3, 5, 7, 11, 13};
        double[] groupkeys = {1, 2, 3};
        double[] products = {1, 1, 1};
        double nkeys = keys.Length, ngroups = groupkeys.Length;

        Aggregation(keys, ref nkeys, ref ngroups, values, groupkeys, products);

        for (int i = 0; i < groupkeys.Length; ++i)
            Console.WriteLine(string.Format(CultureInfo.InvariantCulture, "group {0}: {1}",
                                            groupkeys[i], products[i]));
        return 0;
    }
}
